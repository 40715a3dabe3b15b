// Round trip of a "ping" request over the daemon's real unix socket, served by the socket
// server and dispatcher in this process.
#include "Daemon/CommandHandler.hpp"
#include "Daemon/SingboxProcess.hpp"
#include "Daemon/SocketServer.hpp"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace nimbra::daemon;

struct Daemon {
    Daemon() {
        std::string tmpl = (fs::temp_directory_path() / "nimbra-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir = tmpl;
        singbox = std::make_shared<SingboxProcess>((dir / "sing-box").string(), dir / "work");
        commands = std::make_shared<CommandHandler>(singbox);
        server =
            SocketServer::create([this](const nlohmann::json& r) { return commands->handle(r); },
                                 [this](const nlohmann::json& r) { commands->interrupt(r); });
        server->listen((dir / "d.sock").string());
    }
    ~Daemon() {
        server.reset();
        fs::remove_all(dir);
    }
    int connect() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (dir / "d.sock").string();
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
        return fd;
    }
    fs::path dir;
    std::shared_ptr<SingboxProcess> singbox;
    std::shared_ptr<CommandHandler> commands;
    std::shared_ptr<SocketServer> server;
};

bool roundTrip(int fd) {
    static const std::string request = "{\"cmd\":\"ping\"}\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return false;
    char buf[256];
    std::size_t got = 0;
    while (got == 0 || buf[got - 1] != '\n') {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The application's way: one connection per request.
void BM_PingNewConnection(benchmark::State& state) {
    Daemon daemon;
    for (auto _ : state) {
        int fd = daemon.connect();
        if (!roundTrip(fd)) state.SkipWithError("no reply");
        ::close(fd);
    }
}
BENCHMARK(BM_PingNewConnection)->UseRealTime();

void BM_PingSameConnection(benchmark::State& state) {
    Daemon daemon;
    int fd = daemon.connect();
    for (auto _ : state)
        if (!roundTrip(fd)) state.SkipWithError("no reply");
    ::close(fd);
}
BENCHMARK(BM_PingSameConnection)->UseRealTime();

}  // namespace
