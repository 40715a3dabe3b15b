// What the daemon keeps after bursts of large requests: rounds of 60 connections at once, each
// sending one request of about 4 MiB to a real nimbra-daemon (in namespaces of its own as root).
// The figures are the daemon's resident set when idle, after the last round ("rss_after_mb",
// which should stay near the idle one) and at its peak, and how the requests of a round fared.
#include "Daemon/SocketServer.hpp"
#include "Shared/Base/DaemonExchange.hpp"
#include "tests/daemon_integration/DaemonHarness.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nimbra::daemon::SocketServer;

// A field of /proc/PID/status in MiB.
double statusMegabytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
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

void BM_LargeRequestBursts(benchmark::State& state) {
    nimbra::test::RunningDaemon daemon;
    const pid_t pid = daemon.process->pid();
    const std::string socket = daemon.socket().string();
    if (!nimbra::protocol::exchange({{"cmd", "ping"}}, socket, 5.0).delivered()) {
        state.SkipWithError("the daemon does not answer");
        return;
    }
    const double idle = statusMegabytes(pid, "VmRSS");
    const std::string request = largeRequest();
    std::atomic<int> answered = 0, refused = 0, lost = 0;
    double after = idle;
    for (auto _ : state) {
        answered = refused = lost = 0;
        std::vector<std::thread> clients;
        for (int i = 0; i < 60; ++i)
            clients.emplace_back([&] {
                nimbra::protocol::Connection connection(socket, 30.0);
                const auto result = connection.requestLine(request);
                if (!result.delivered())
                    ++lost;
                else if (result.reply.value("pong", false))
                    ++answered;
                else
                    ++refused;
            });
        for (auto& client : clients) client.join();
        // The sessions wind down once their clients have gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        after = statusMegabytes(pid, "VmRSS");
    }
    state.counters["rss_idle_mb"] = idle;
    state.counters["rss_after_mb"] = after;
    state.counters["rss_peak_mb"] = statusMegabytes(pid, "VmHWM");
    state.counters["answered"] = answered.load();
    state.counters["refused"] = refused.load();
    state.counters["lost"] = lost.load();
}
BENCHMARK(BM_LargeRequestBursts)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
