// Round trip of a "ping" request over the daemon's real unix socket, served by the socket
// server and dispatcher in this process. The kept connection is timed against a bare AF_UNIX
// echo of the same line (a thread that reads and writes back), blocks of each alternating:
// counters ping_us and echo_us (median wall time of one round trip), ratio (target at most 2),
// and the client thread's CPU time per round trip, cpu_us against echo_cpu_us (cpu_ratio).
#include "Daemon/CommandHandler.hpp"
#include "Daemon/SingboxProcess.hpp"
#include "Daemon/SocketServer.hpp"
#include "Shared/Base/DaemonExchange.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessTiming.hpp"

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
    std::string socket() const { return (dir / "d.sock").string(); }
    fs::path dir;
    std::shared_ptr<SingboxProcess> singbox;
    std::shared_ptr<CommandHandler> commands;
    std::shared_ptr<SocketServer> server;
};

const nlohmann::json ping = {{nimbra::protocol::key::cmd, nimbra::protocol::cmd::ping}};

// The yardstick: one thread that writes back whatever it reads, on a connected AF_UNIX stream.
struct Echo {
    Echo() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        client = pair[0];
        served = pair[1];
        thread = std::thread([fd = served] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) return;
                if (::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
            }
        });
    }
    ~Echo() {
        ::shutdown(client, SHUT_RDWR);
        thread.join();
        ::close(client);
        ::close(served);
    }
    // Writes the line and reads until its line feed comes back.
    bool roundTrip(const std::string& line) {
        if (::send(client, line.data(), line.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(line.size()))
            return false;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) return false;
            if (std::memchr(buffer, '\n', static_cast<std::size_t>(n))) return true;
        }
    }
    int client = -1;
    int served = -1;
    std::thread thread;
};

double threadCpuUs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double wallUs() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The application's way: one connection per request.
void BM_PingNewConnection(benchmark::State& state) {
    Daemon daemon;
    for (auto _ : state)
        if (!nimbra::protocol::exchange(ping, daemon.socket(), 5.0).delivered())
            state.SkipWithError("no reply");
}
BENCHMARK(BM_PingNewConnection)->UseRealTime();

void BM_PingSameConnection(benchmark::State& state) {
    Daemon daemon;
    nimbra::protocol::Connection connection(daemon.socket(), 5.0);
    Echo echo;
    std::string line;
    (void)nimbra::protocol::requestLine(ping, line);
    constexpr int block = 200;
    std::vector<double> pingWall, echoWall, pingCpu, echoCpu, ratios, cpuRatios;
    for (auto _ : state) {
        double cpu = threadCpuUs();
        double wall = wallUs();
        for (int i = 0; i < block; ++i) {
            if (!echo.roundTrip(line)) {
                state.SkipWithError("echo failed");
                return;
            }
        }
        const double echoUs = (wallUs() - wall) / block;
        const double echoCpuUs = (threadCpuUs() - cpu) / block;
        cpu = threadCpuUs();
        wall = wallUs();
        for (int i = 0; i < block; ++i) {
            if (!connection.request(ping).delivered()) {
                state.SkipWithError("no reply");
                return;
            }
        }
        const double pingUs = (wallUs() - wall) / block;
        const double pingCpuUs = (threadCpuUs() - cpu) / block;
        state.SetIterationTime(pingUs / 1e6);
        pingWall.push_back(pingUs);
        echoWall.push_back(echoUs);
        pingCpu.push_back(pingCpuUs);
        echoCpu.push_back(echoCpuUs);
        ratios.push_back(pingUs / echoUs);
        cpuRatios.push_back(pingCpuUs / echoCpuUs);
    }
    using nimbra::bench::median;
    state.counters["ping_us"] = median(pingWall);
    state.counters["echo_us"] = median(echoWall);
    state.counters["ratio"] = median(ratios);
    state.counters["cpu_us"] = median(pingCpu);
    state.counters["echo_cpu_us"] = median(echoCpu);
    state.counters["cpu_ratio"] = median(cpuRatios);
}
BENCHMARK(BM_PingSameConnection)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

}  // namespace
