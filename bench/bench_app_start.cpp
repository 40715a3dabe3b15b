// The application's start: wall time from spawning `NimbraVPN --first-frame` to its main window's
// first frame, against a bare Qt Quick window of the same size (820×700) with the same modules,
// runs alternating; counter ratio is the median of application / bare over pairs (target at most
// 1.5). Both render offscreen with the software renderer. The application runs signed out in a
// scratch home with no session bus and a service address nothing answers, so the figure is the
// start-up of the process and its window, never a network reply's. A second benchmark reports the
// resident memory of the application idling 3 s after start (counter idle_rss_mib).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ProcessTiming.hpp"

namespace {

using nimbra::bench::firstLineMs;
using nimbra::bench::median;

// The application's environment: a fresh home of its own, removed when the benchmark ends.
struct ScratchHome {
    ScratchHome() {
        char pattern[] = "/tmp/nimbra-bench-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~ScratchHome() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string prefix() const {
        return "env -u DBUS_SESSION_BUS_ADDRESS HOME=" + path + " XDG_RUNTIME_DIR=" + path +
               " XDG_DATA_HOME=" + path + "/data XDG_CONFIG_HOME=" + path +
               "/config XDG_CACHE_HOME=" + path +
               "/cache NIMBRA_SERVICE=http://127.0.0.1:9 QT_QPA_PLATFORM=offscreen "
               "QT_QUICK_BACKEND=software ";
    }
    std::string path;
};

void AppFirstFrame(benchmark::State& state) {
    ScratchHome home;
    const std::string app =
        home.prefix() + std::string(NIMBRA_APP_BIN) + " --first-frame 2>/dev/null";
    const std::string bare =
        std::string(NIMBRA_BARE_BIN) + " --offscreen --size 820x700 2>/dev/null";
    std::vector<double> appMs, bareMs, ratios;
    for (auto _ : state) {
        const double b = firstLineMs(bare);
        const double a = firstLineMs(app);
        if (a < 0 || b < 0) {
            state.SkipWithError("a program did not draw its first frame");
            return;
        }
        state.SetIterationTime(a / 1000.0);
        appMs.push_back(a);
        bareMs.push_back(b);
        ratios.push_back(a / b);
    }
    state.counters["app_ms"] = median(appMs);
    state.counters["bare_ms"] = median(bareMs);
    state.counters["ratio"] = median(ratios);
}
BENCHMARK(AppFirstFrame)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void AppIdleMemory(benchmark::State& state) {
    ScratchHome home;
    const std::string command = "sh -c '" + home.prefix() + std::string(NIMBRA_APP_BIN) +
                                " >/dev/null 2>&1 & pid=$!; sleep 3; "
                                "grep VmRSS /proc/$pid/status; kill $pid; wait $pid'";
    double rssKiB = 0;
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("the application could not be started");
            return;
        }
        char line[256] = {};
        long kib = 0;
        while (std::fgets(line, sizeof line, pipe))
            if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) rssKiB = static_cast<double>(kib);
        ::pclose(pipe);
    }
    if (rssKiB <= 0) {
        state.SkipWithError("the application's memory could not be read");
        return;
    }
    state.counters["idle_rss_mib"] = rssKiB / 1024.0;
}
BENCHMARK(AppIdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
