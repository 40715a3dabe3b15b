// What the daemon keeps after bursts of large requests: rounds of 64 connections at once, each
// sending one request of about 4 MiB to the socket server in this process. The figure is the
// resident set after each round ("rss_mb"), which should level off instead of growing.
#include "Daemon/CommandHandler.hpp"
#include "Daemon/SingboxProcess.hpp"
#include "Daemon/SocketServer.hpp"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace nimbra::daemon;

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// A "ping" carrying many small objects, as a large engine document would.
std::string largeRequest() {
    std::string line = "{\"cmd\":\"ping\",\"pad\":[";
    while (line.size() < SocketServer::maxPending - 64) line += "{\"tag\":\"proxy\",\"port\":443},";
    line.back() = ']';
    line += "}\n";
    return line;
}

bool exchange(const fs::path& socket, const std::string& request) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    std::memcpy(address.sun_path, path.data(), path.size());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              SocketServer::write(fd, request);
    char c = 0;
    while (ok && c != '\n') ok = ::read(fd, &c, 1) == 1;
    ::close(fd);
    return ok;
}

void BM_LargeRequestBursts(benchmark::State& state) {
    std::string tmpl = (fs::temp_directory_path() / "nimbra-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    const fs::path dir = tmpl;
    auto singbox = std::make_shared<SingboxProcess>((dir / "sing-box").string(), dir / "work");
    auto commands = std::make_shared<CommandHandler>(singbox);
    auto server = SocketServer::create([&](const nlohmann::json& r) { return commands->handle(r); },
                                       [&](const nlohmann::json& r) { commands->interrupt(r); });
    server->listen((dir / "d.sock").string());
    const std::string request = largeRequest();
    const double before = residentMegabytes();
    double after = before;
    for (auto _ : state) {
        std::vector<std::thread> clients;
        for (int i = 0; i < 64; ++i)
            clients.emplace_back([&] {
                if (!exchange(dir / "d.sock", request)) state.SkipWithError("no reply");
            });
        for (auto& client : clients) client.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // sessions wind down
        after = residentMegabytes();
    }
    state.counters["rss_start_mb"] = before;
    state.counters["rss_mb"] = after;
    server.reset();
    fs::remove_all(dir);
}
BENCHMARK(BM_LargeRequestBursts)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
