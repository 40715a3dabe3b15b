// From the state object's connect() to the connection state "connected", against the local
// service and the real development daemon with the stand-in engine in a network and mount
// namespace of its own (needs root). Our own share is the time from the call to the state change
// minus what the daemon reports for the engine's "check" and for its start-up wait (its
// "connect timing" line); that line has two decimals, whose rounding averages out. The time of
// each iteration is that share; counter median_ms is the median of the 20, the figure to hold
// under 30 ms. One connect before the measured ones starts the daemon (registration is not part
// of a connect once it runs).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "bench/LiveState.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nimbra;
using SteadyClock = std::chrono::steady_clock;
using ConnectionState = vpn::Connection::State;
using bench::pumpUntil;

// The value after `label` in the daemon log's last "connect timing" line, in seconds.
double timingField(const fs::path& log, const std::string& label) {
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find("UTC  connect timing: ") != std::string::npos) last = line;
    auto at = last.find(", " + label);
    return at == std::string::npos ? 0.0 : std::stod(last.substr(at + 2 + label.size()));
}

void BM_StateConnectOwnShare(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench_state_connect";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    bench::LiveState live;
    if (!live.error().empty()) {
        state.SkipWithError(live.error().c_str());
        return;
    }
    auto* model = &live.model();

    SteadyClock::time_point connectedAt;
    QObject::connect(&model->vpn(), &vpn::VpnManager::stateChanged, [&] {
        if (model->vpn().connectionState() == ConnectionState::Connected)
            connectedAt = SteadyClock::now();
    });
    const auto stop = [&] { live.disconnect(); };
    const fs::path daemonLog = live.daemonLog();

    if (!live.connect()) {
        state.SkipWithError("the first connect failed");
    } else {
        stop();
        std::vector<double> shares;
        for (auto _ : state) {
            const auto called = SteadyClock::now();
            if (!live.connect()) {
                state.SkipWithError("connect failed");
                break;
            }
            const double total = std::chrono::duration<double>(connectedAt - called).count();
            const double share =
                total - timingField(daemonLog, "check ") - timingField(daemonLog, "wait ");
            shares.push_back(share);
            state.SetIterationTime(share);
            stop();
        }
        if (!shares.empty()) {
            std::sort(shares.begin(), shares.end());
            const std::size_t n = shares.size();
            const double median = n % 2 ? shares[n / 2] : (shares[n / 2 - 1] + shares[n / 2]) / 2;
            state.counters["median_ms"] = median * 1e3;
        }
    }
}
BENCHMARK(BM_StateConnectOwnShare)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
