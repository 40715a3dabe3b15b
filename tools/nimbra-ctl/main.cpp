// nimbra-ctl: sends request lines to the daemon socket and prints every reply line.
//   nimbra-ctl [--socket PATH] ping | status | disconnect | hold | log [--lines N] [--daemon]
//   [--previous]
//              | connect CONFIG-FILE [--kill-switch] [--control-host HOST]... | raw
// "connect" sends the engine configuration read from the file ("-": standard input); "raw" sends
// the lines of standard input as they are.
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

int usage() {
    std::cerr << "usage: nimbra-ctl [--socket PATH] ping|status|disconnect|hold|log [--lines N] "
                 "[--daemon] [--previous]\n"
                 "       nimbra-ctl [--socket PATH] connect CONFIG-FILE [--kill-switch] "
                 "[--control-host HOST]...\n"
                 "       nimbra-ctl [--socket PATH] raw\n"
                 "  The socket defaults to $NIMBRA_SOCKET, else /var/run/nimbra-vpn.sock.\n"
                 "  connect: CONFIG-FILE holds the engine configuration; - reads standard input.\n"
                 "  raw: sends each line of standard input as one request.\n";
    return 2;
}

bool sendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* fromEnv = std::getenv("NIMBRA_SOCKET");
    std::string socketPath = fromEnv ? fromEnv : "/var/run/nimbra-vpn.sock";
    if (args.size() >= 2 && args[0] == "--socket") {
        socketPath = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return usage();

    std::string payload;
    const std::string command = args[0];
    if ((command == "ping" || command == "status" || command == "disconnect" ||
         command == "hold") &&
        args.size() == 1) {
        payload = nlohmann::json{{"cmd", command}}.dump() + "\n";
    } else if (command == "connect" && args.size() >= 2) {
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
        auto config = nlohmann::json::parse(text, nullptr, false);
        if (!config.is_object()) {
            std::cerr << "nimbra-ctl: " << args[1] << " is not a JSON object\n";
            return 1;
        }
        nlohmann::json request = {{"cmd", "connect"},
                                  {"config", config},
                                  {"kill_switch", false},
                                  {"control_hosts", nlohmann::json::array()}};
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--kill-switch") {
                request["kill_switch"] = true;
            } else if (args[i] == "--control-host" && i + 1 < args.size()) {
                request["control_hosts"].push_back(args[++i]);
            } else {
                return usage();
            }
        }
        payload = request.dump() + "\n";
    } else if (command == "log") {
        nlohmann::json request = {{"cmd", "log"}};
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--daemon") {
                request["daemon"] = true;
            } else if (args[i] == "--previous") {
                request["previous"] = true;
            } else if (args[i] == "--lines" && i + 1 < args.size()) {
                char* end = nullptr;
                long long lines = std::strtoll(args[++i].c_str(), &end, 10);
                if (*end != '\0') return usage();
                request["lines"] = lines;
            } else {
                return usage();
            }
        }
        payload = request.dump() + "\n";
    } else if (command == "raw" && args.size() == 1) {
        payload.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (!payload.empty() && payload.back() != '\n') payload.push_back('\n');
    } else {
        return usage();
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        std::cerr << "nimbra-ctl: socket path too long\n";
        return 1;
    }
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::cerr << "nimbra-ctl: " << socketPath << ": " << std::strerror(errno) << "\n";
        return 1;
    }

    // Writing on its own thread keeps a long input from dead-locking against unread replies.
    std::thread writer([fd, &payload] {
        sendAll(fd, payload);
        ::shutdown(fd, SHUT_WR);
    });
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::cout.write(buf, n);
    }
    std::cout.flush();
    writer.join();
    ::close(fd);
    return 0;
}
