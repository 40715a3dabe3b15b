// Time to arm and to lift the kill switch, and the reconnect window: datagrams that escape while
// one kill switch replaces another (target 0). Arming alternates with one bare `nft -f` of the
// same table: counters arm_ms and bare_nft_ms (medians) and ratio (median of arm / bare; target
// at most 1.2). Runs nft only inside a network namespace of its own, never in the host's.
#include "Daemon/KillSwitch.hpp"
#include "Daemon/Platform/ToolRun.hpp"

#include <benchmark/benchmark.h>

#include "tests/fakes/DatagramProbe.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using nimbra::daemon::KillSwitch;
using nlohmann::json;
namespace fs = std::filesystem;

ino_t currentNetns() {
    struct stat info {};
    return stat("/proc/thread-self/ns/net", &info) == 0 ? info.st_ino : 0;
}

// Moves the benchmark thread into a fresh network namespace once; the reason when it cannot.
const std::string& isolation() {
    static const std::string why = []() -> std::string {
        if (geteuid() != 0) return "needs root to make a network namespace";
        if (access(KillSwitch::nftPath, X_OK) != 0)
            return std::string("nft is not installed at ") + KillSwitch::nftPath;
        const auto host = currentNetns();
        if (unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
        const auto own = currentNetns();
        if (own == 0 || own == host) return "did not enter a network namespace";
        return "";
    }();
    return why;
}

struct WorkDir {
    fs::path path;
    WorkDir() {
        std::string pattern = (fs::temp_directory_path() / "nimbra-ks-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~WorkDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

json configWithServers(int64_t count) {
    json outbounds = json::array();
    for (int64_t i = 0; i < count; ++i) {
        outbounds.push_back({{"server", "192.0.2." + std::to_string(10 + i)}});
    }
    return {
        {"outbounds", outbounds},
        {"endpoints", json::array({{{"peers", json::array({{{"address", "2001:db8::10"}}})}}})},
        {"dns", {{"servers", json::array({{{"server", "198.51.100.53"}}})}}},
    };
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Arms and lifts the kill switch repeatedly; each arm is paired with a bare load of its table.
void BM_ArmKillSwitch(benchmark::State& state) {
    if (!isolation().empty()) {
        state.SkipWithError(isolation().c_str());
        return;
    }
    WorkDir dir;
    KillSwitch killSwitch(KillSwitch::Options{.workDir = dir.path});
    const auto config = configWithServers(state.range(0));
    std::string table;
    std::vector<double> armMs, bareMs, ratios;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!killSwitch.enable(config, {"203.0.113.1"}, false).ok()) {
            state.SkipWithError("enable failed");
            return;
        }
        const double arm = msSince(start);
        if (table.empty()) {
            std::ifstream in(dir.path / KillSwitch::rulesFile);
            table.assign(std::istreambuf_iterator<char>(in), {});
        }
        killSwitch.disable();

        start = std::chrono::steady_clock::now();
        if (KillSwitch::runNft({"-f", "-"}, table).status != 0) {
            state.SkipWithError("bare nft failed");
            return;
        }
        const double bare = msSince(start);
        KillSwitch::runNft({"-f", "-"}, KillSwitch::deleteScript());

        state.SetIterationTime(arm / 1000.0);
        armMs.push_back(arm);
        bareMs.push_back(bare);
        ratios.push_back(arm / bare);
    }
    std::sort(armMs.begin(), armMs.end());
    std::sort(bareMs.begin(), bareMs.end());
    std::sort(ratios.begin(), ratios.end());
    state.counters["arm_ms"] = armMs[armMs.size() / 2];
    state.counters["bare_nft_ms"] = bareMs[bareMs.size() / 2];
    state.counters["ratio"] = ratios[ratios.size() / 2];
}

void BM_LiftKillSwitch(benchmark::State& state) {
    if (!isolation().empty()) {
        state.SkipWithError(isolation().c_str());
        return;
    }
    WorkDir dir;
    KillSwitch killSwitch(KillSwitch::Options{.workDir = dir.path});
    const auto config = configWithServers(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (!killSwitch.enable(config, {"203.0.113.1"}, false).ok()) {
            state.SkipWithError("enable failed");
            return;
        }
        state.ResumeTiming();
        killSwitch.disable();
    }
}

// A peer namespace joined to ours by a veth pair; it owns the address the probe sends to.
struct Peer {
    std::string name = "nimbra-ks-bench-" + std::to_string(getpid());
    std::string ok;
    Peer() {
        const std::string ip = "/usr/sbin/ip";
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"netns", "add", name},
                 {"link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns", name},
                 {"addr", "add", "192.0.2.1/24", "dev", "veth0"},
                 {"link", "set", "veth0", "up"},
                 {"-n", name, "addr", "add", "198.51.100.7/24", "dev", "veth1"},
                 {"-n", name, "link", "set", "veth1", "up"},
                 {"route", "add", "198.51.100.0/24", "dev", "veth0"}}) {
            auto run = nimbra::daemon::platform::runTool(ip, args);
            if (run.status != 0) {
                ok = "ip failed: " + run.output;
                return;
            }
        }
    }
    ~Peer() { nimbra::daemon::platform::runTool("/usr/sbin/ip", {"netns", "del", name}); }
};

// One connect after another, each with the kill switch: the block either stays in force while
// the table is replaced (arg 1, what the daemon does) or is lifted first (arg 0, for contrast).
void BM_ReconnectWindow(benchmark::State& state) {
    if (!isolation().empty()) {
        state.SkipWithError(isolation().c_str());
        return;
    }
    static Peer peer;
    if (!peer.ok.empty()) {
        state.SkipWithError(peer.ok.c_str());
        return;
    }
    const bool keepBlock = state.range(0) == 1;
    WorkDir dir;
    KillSwitch killSwitch(KillSwitch::Options{.workDir = dir.path});
    const auto config = configWithServers(8);
    if (!killSwitch.enable(config, {}, false).ok()) {
        state.SkipWithError("enable failed");
        return;
    }
    nimbra::test::DatagramProbe probe("/proc/thread-self/ns/net", "/var/run/netns/" + peer.name,
                                      "198.51.100.7", 9);
    if (!probe.ready()) {
        state.SkipWithError("probe did not start");
        return;
    }
    int64_t reconnects = 0;
    for (auto _ : state) {
        if (!keepBlock) killSwitch.disable();
        if (!killSwitch.enable(config, {}, false).ok()) {
            state.SkipWithError("enable failed");
            return;
        }
        ++reconnects;
    }
    // Late arrivals of the last window are counted too.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state.counters["escaped"] = static_cast<double>(probe.received());
    state.counters["escaped_per_reconnect"] = static_cast<double>(probe.received()) /
                                              static_cast<double>(std::max<int64_t>(reconnects, 1));
    killSwitch.disable();
}

BENCHMARK(BM_ArmKillSwitch)
    ->Arg(1)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiftKillSwitch)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconnectWindow)->Arg(1)->Arg(0)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
