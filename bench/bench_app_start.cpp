// The application's start: wall time from spawning `NimbraVPN --first-frame` to its main window's
// first frame, against two yardsticks of the same size (820×700), runs alternating:
// - a bare Qt Quick Controls window that loads the Qt modules the application links
//   (bench-bare-app-window --controls): counter ratio, the median of application / bare over
//   runs (target at most 1.5);
// - the plain bare Qt Quick window of the gallery's benchmark: counter ratio_plain, for
//   reference (it leaves out Qt Widgets, Network, D-Bus and Svg, which the tray, the requests
//   and the icons need).
// All render offscreen with the software renderer. The application runs signed out in a scratch
// home with no session bus and a service address nothing answers, so the figure is the start-up
// of the process and its window, never a network reply's. A second benchmark reports the resident
// memory of the application and of the Controls window idling 3 s after start (counters
// idle_rss_mib, bare_rss_mib, rss_ratio; target at most 1.5).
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
    const std::string bareApp =
        std::string(NIMBRA_BARE_APP_BIN) + " --offscreen --size 820x700 --controls 2>/dev/null";
    const std::string bare =
        std::string(NIMBRA_BARE_BIN) + " --offscreen --size 820x700 2>/dev/null";
    std::vector<double> appMs, bareAppMs, bareMs, ratios, plainRatios;
    for (auto _ : state) {
        const double c = firstLineMs(bareApp);
        const double b = firstLineMs(bare);
        const double a = firstLineMs(app);
        if (a < 0 || b < 0 || c < 0) {
            state.SkipWithError("a program did not draw its first frame");
            return;
        }
        state.SetIterationTime(a / 1000.0);
        appMs.push_back(a);
        bareAppMs.push_back(c);
        bareMs.push_back(b);
        ratios.push_back(a / c);
        plainRatios.push_back(a / b);
    }
    state.counters["app_ms"] = median(appMs);
    state.counters["bare_app_ms"] = median(bareAppMs);
    state.counters["bare_ms"] = median(bareMs);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_plain"] = median(plainRatios);
}
BENCHMARK(AppFirstFrame)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// Resident memory of a command's process 3 s after its start, in KiB; 0 when it could not be read.
double idleRssKiB(const std::string& command) {
    FILE* pipe = ::popen(("sh -c '" + command +
                          " >/dev/null 2>&1 & pid=$!; sleep 3; "
                          "grep VmRSS /proc/$pid/status; kill $pid; wait $pid 2>/dev/null'")
                             .c_str(),
                         "r");
    if (!pipe) return 0;
    char line[256] = {};
    long kib = 0;
    double rss = 0;
    while (std::fgets(line, sizeof line, pipe))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) rss = static_cast<double>(kib);
    ::pclose(pipe);
    return rss;
}

void AppIdleMemory(benchmark::State& state) {
    ScratchHome home;
    double app = 0, bare = 0;
    for (auto _ : state) {
        app = idleRssKiB(home.prefix() + std::string(NIMBRA_APP_BIN));
        bare = idleRssKiB(std::string(NIMBRA_BARE_APP_BIN) +
                          " --offscreen --size 820x700 --controls --stay");
    }
    if (app <= 0 || bare <= 0) {
        state.SkipWithError("a program's memory could not be read");
        return;
    }
    state.counters["idle_rss_mib"] = app / 1024.0;
    state.counters["bare_rss_mib"] = bare / 1024.0;
    state.counters["rss_ratio"] = app / bare;
}
BENCHMARK(AppIdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
