// Time to arm and to lift the kill switch. Runs nft only inside a network namespace of its own,
// never in the host's.
#include "Daemon/KillSwitch.hpp"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

// Arms and lifts the kill switch repeatedly, timing one of the two steps.
void armAndLift(benchmark::State& state, bool timeArming) {
    if (!isolation().empty()) {
        state.SkipWithError(isolation().c_str());
        return;
    }
    WorkDir dir;
    const auto config = configWithServers(state.range(0));
    for (auto _ : state) {
        if (!timeArming) state.PauseTiming();
        KillSwitch::enable(config, {"203.0.113.1"}, dir.path, false);
        if (timeArming) {
            state.PauseTiming();
        } else {
            state.ResumeTiming();
        }
        KillSwitch::disable(dir.path);
        if (timeArming) state.ResumeTiming();
    }
}

void BM_ArmKillSwitch(benchmark::State& state) {
    armAndLift(state, true);
}
void BM_LiftKillSwitch(benchmark::State& state) {
    armAndLift(state, false);
}

BENCHMARK(BM_ArmKillSwitch)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiftKillSwitch)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
