// nimbra-ctl: sends requests to the daemon socket and prints every reply line.
//   nimbra-ctl [--socket PATH] ping | status | disconnect | hold | log [--lines N] [--daemon]
//   [--previous]
//              | connect CONFIG-FILE [--kill-switch] [--control-host HOST]... | raw
// "connect" sends the engine configuration read from the file ("-": standard input); "raw" sends
// the lines of standard input as they are, on one connection.
#include "Shared/Base/DaemonExchange.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace protocol = nimbra::protocol;
namespace key = nimbra::protocol::key;
namespace cmd = nimbra::protocol::cmd;
using nlohmann::json;

// Goes to standard error and hands back 2, so that "return usage()" ends the program with a status
// distinct from the 1 used for failures at run time.
int usage() {
    std::cerr << "usage: nimbra-ctl [--socket PATH] ping|status|disconnect|hold|log [--lines N] "
                 "[--daemon] [--previous]\n"
                 "       nimbra-ctl [--socket PATH] connect CONFIG-FILE [--kill-switch] "
                 "[--control-host HOST]...\n"
                 "       nimbra-ctl [--socket PATH] raw\n"
                 "  The socket defaults to $NIMBRA_SOCKET, else "
              << protocol::socketPath
              << ".\n"
                 "  connect: CONFIG-FILE holds the engine configuration; - reads standard input.\n"
                 "  raw: sends each line of standard input as one request.\n";
    return 2;
}

// Every line of standard input as it is, on one connection; every reply line as it comes.
int raw(const std::string& socketPath) {
    std::string payload(std::istreambuf_iterator<char>(std::cin), {});
    // Requests are divided by newlines, so a last line without one is completed: "a\nb" becomes
    // "a\nb\n". Empty input stays empty and sends no blank request.
    if (!payload.empty() && payload.back() != '\n') payload.push_back('\n');
    protocol::Connection connection(socketPath);
    if (!connection.connected()) {
        std::cerr << "nimbra-ctl: " << socketPath << ": " << connection.failure()->text << "\n";
        return 1;
    }
    // Writing on its own thread keeps a long input from dead-locking against unread replies.
    std::thread writer([&connection, &payload] {
        (void)connection.write(payload);
        // Marks the end of the requests while the loop below still reads replies from the same
        // connection.
        connection.shutdownWrite();
    });
    char buf[65536];
    for (;;) {
        // A read broken off by a signal is repeated; a result of 0 means the daemon has closed its
        // end, which is the normal way out of the loop.
        const ssize_t n = ::read(connection.fd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::cout.write(buf, n);
    }
    std::cout.flush();
    // The thread uses connection and payload by reference, so it has to finish before they go out
    // of scope; destroying an unjoined thread would also terminate the program.
    writer.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* fromEnv = std::getenv("NIMBRA_SOCKET");
    // The order of preference is --socket, then the environment, then the built-in path.
    std::string socketPath = fromEnv ? fromEnv : protocol::socketPath;
    // The option counts only as the first argument. A lone "--socket" stays in args and ends as an
    // unknown command in the usage text.
    if (args.size() >= 2 && args[0] == "--socket") {
        socketPath = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return usage();

    json request;
    const std::string command = args[0];
    // These commands take no arguments, so "ping x" falls through to the usage text.
    if ((command == cmd::ping || command == cmd::status || command == cmd::disconnect ||
         command == cmd::hold) &&
        args.size() == 1) {
        request = {{key::cmd, command}};
    } else if (command == cmd::connect && args.size() >= 2) {
        std::string text;
        if (args[1] == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            std::ifstream in(args[1]);
            if (!in) {
                std::cerr << "nimbra-ctl: cannot read " << args[1] << "\n";
                return 1;
            }
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // With exceptions off, broken JSON gives a discarded value, which is no object either; one
        // test thus covers malformed text and valid non-objects such as a list.
        auto config = json::parse(text, nullptr, false);
        if (!config.is_object()) {
            std::cerr << "nimbra-ctl: " << args[1] << " is not a JSON object\n";
            return 1;
        }
        // The kill switch and host list are sent even when no option names them, as false and an
        // empty list.
        request = {{key::cmd, cmd::connect},
                   {key::config, config},
                   {key::killSwitchWanted, false},
                   {key::controlHosts, json::array()}};
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--kill-switch") {
                request[key::killSwitchWanted] = true;
            } else if (args[i] == "--control-host" && i + 1 < args.size()) {
                // The increment steps over the value. "--control-host a --control-host b" gives
                // ["a","b"]; an option left without its value reaches usage().
                request[key::controlHosts].push_back(args[++i]);
            } else {
                return usage();
            }
        }
    } else if (command == cmd::log) {
        request = {{key::cmd, cmd::log}};
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--daemon") {
                request[key::daemon] = true;
            } else if (args[i] == "--previous") {
                request[key::previous] = true;
            } else if (args[i] == "--lines" && i + 1 < args.size()) {
                char* end = nullptr;
                long long lines = std::strtoll(args[++i].c_str(), &end, 10);
                // strtoll leaves end at the first character it did not take: "20" stops at the
                // terminator and passes, "20x" stops at the x and is refused.
                if (*end != '\0') return usage();
                request[key::lines] = lines;
            } else {
                return usage();
            }
        }
    } else if (command == "raw" && args.size() == 1) {
        return raw(socketPath);
    } else {
        return usage();
    }

    // No time limit: a connect waits for the engine's check and start-up.
    const auto result = protocol::exchange(request, socketPath, 0);
    if (!result.delivered()) {
        std::cerr << "nimbra-ctl: " << socketPath << ": " << result.error->description() << "\n";
        return 1;
    }
    // Status 0 means that a reply arrived; what the reply says does not change it.
    std::cout << result.reply.dump() << "\n";
    return 0;
}
