// nimbra-devservice: the local stand-in of the service. See README.md beside this file.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/nimbra-devservice/DevService.hpp"

namespace {

// Returns the exit status for bad arguments, distinct from the 1 of a failed start.
int usage() {
    std::cerr << "usage: nimbra-devservice [--base-port N] [--data DIR] [--scenario FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using nimbra::devservice::DevService;
    DevService::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Each option takes a value, so a last argument standing alone is an error, whatever it
        // is.
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[++i];
        if (arg == "--base-port") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            // Rejects trailing text such as "80x" and keeps kServicePortBlock ports free above the
            // base within 65535.
            if (*end != '\0' || port < 0 || port > 65535 - nimbra::data::kServicePortBlock) {
                return usage();
            }
            options.basePort = static_cast<int>(port);
        } else if (arg == "--data") {
            options.dataDir = value;
        } else if (arg == "--scenario") {
            options.scenarioFile = value;
        } else {
            return usage();
        }
    }

    // Signals are taken synchronously below; block them before any server thread exists.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask. A thread with the signals unblocked could take SIGTERM's
    // default action and end the process before stop runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DevService service(options);
    try {
        service.start();
    } catch (const std::exception& e) {
        std::cerr << "nimbra-devservice: " << e.what() << "\n";
        return 1;
    }
    std::cout << "base " << service.baseUrl() << "\n";
    for (const auto& role : nimbra::data::kServiceRoles) {
        std::cout << role.name << " " << service.roleBase(role.name) << "\n";
    }
    // Output to a pipe is buffered, so without the flush a parent process waiting for these
    // addresses might see nothing while the service runs.
    std::cout << std::flush;

    int received = 0;
    // Waits on the main thread, so stop runs as ordinary code rather than inside a signal handler.
    sigwait(&stopSignals, &received);
    service.stop();
    return 0;
}
