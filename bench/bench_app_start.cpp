// The application's start against a bare Qt Quick Controls window of the same size (820×700) that
// loads the Qt modules the application links (bench-bare-app-window --controls). Everything renders
// offscreen with the software renderer; runs alternate with the yardstick's.
//
// SignedInHome, what users start into: `NimbraVPN --home-frame` with the session that
// `nimbra-headless sign-in --demo` stored, against the local service run by this process and no
// daemon. Its time is the wall time from spawning to the first drawn frame holding the home
// screen; its memory the peak resident set up to then (VmHWM as the line arrives). Counters:
// app_ms and bare_ms (medians), ratio (median of application / bare over runs; target at most 1.5),
// app_peak_mib, bare_peak_mib (medians) and rss_ratio (their quotient; target at most 1.5).
//
// SignedOutFirstFrame: `NimbraVPN --first-frame` signed out, in a scratch home with no session bus
// and a service address nothing answers, so the figure is the start of the process and its window,
// never a network reply's. Counters app_ms, bare_app_ms, bare_ms, ratio and ratio_plain (against
// the plain bare Qt Quick window of the gallery's benchmark, which leaves out Qt Widgets, Network,
// D-Bus and Svg). SignedOutIdleMemory: the resident memory of that application and of the Controls
// window idling 3 s after start (idle_rss_mib, bare_rss_mib, rss_ratio).
//
// The program puts itself into a scratch home with a private D-Bus session and an unlocked
// gnome-keyring (where the application keeps its tokens) and skips when those cannot be had.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/PrivateSession.hpp"
#include "bench/ProcessTiming.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

extern char** environ;

namespace {

using nimbra::bench::firstLineMs;
using nimbra::bench::median;

constexpr const char* privateSessionVariable = "NIMBRA_BENCH_APP_SESSION";

// One run of a program to the line it prints at its probe: the wall time to that line and the
// peak resident memory up to it.
struct ProbeRun {
    double ms = -1;
    double peakKiB = 0;
    int exitCode = -1;
    std::string output;
};

// The peak resident memory of a running process so far, in KiB; 0 when it cannot be read.
double peakResidentKiB(pid_t pid) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status) return 0;
    char line[256] = {};
    long kib = 0;
    double peak = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) peak = static_cast<double>(kib);
    std::fclose(status);
    return peak;
}

ProbeRun runToProbeLine(const std::vector<std::string>& args, const std::string& probe) {
    ProbeRun run;
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = -1;
    const auto begin = std::chrono::steady_clock::now();
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed != 0) {
        ::close(fds[0]);
        run.output = "cannot start " + args[0];
        return run;
    }
    std::string line;
    char c = 0;
    while (true) {
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c != '\n') {
            line += c;
            continue;
        }
        run.output += line + "\n";
        if (line == probe && run.ms < 0) {
            run.ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                    .count();
            // The peak up to that frame: what the process does after it is no part of the start.
            run.peakKiB = peakResidentKiB(pid);
        }
        line.clear();
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // The line is what is measured, not how the process ends: under a wrapper (strace) the exit
    // status is the tool's.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Quitting before the line was read: the whole run's peak.
    if (run.ms >= 0 && run.peakKiB <= 0) run.peakKiB = static_cast<double>(usage.ru_maxrss);
    return run;
}

std::string bareControlsWindow() {
    return NIMBRA_BARE_APP_BIN;
}

// NIMBRA_BENCH_APP_WRAP="strace -f -o /tmp/trace" (words split on spaces) runs the signed-in
// application under that command, to see where its start goes; the figures are then the tool's.
std::vector<std::string> wrapped(std::vector<std::string> command) {
    const char* wrap = std::getenv("NIMBRA_BENCH_APP_WRAP");
    if (!wrap || !*wrap) return command;
    std::vector<std::string> words;
    std::string word;
    for (const char* c = wrap;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            if (*c == '\0') break;
        } else {
            word += *c;
        }
    }
    command.insert(command.begin(), words.begin(), words.end());
    return command;
}

void SignedInHome(benchmark::State& state, std::string socket) {
    const std::vector<std::string> app =
        wrapped({NIMBRA_APP_BIN, "--home-frame", "--socket", socket});
    const std::vector<std::string> bare = {bareControlsWindow(), "--offscreen", "--size", "820x700",
                                           "--controls"};
    // The first start writes what later ones find (the profile's cache among it).
    runToProbeLine(app, "home-frame");
    std::vector<double> appMs, bareMs, ratios, appPeak, barePeak;
    for (auto _ : state) {
        const ProbeRun b = runToProbeLine(bare, "first-frame");
        const ProbeRun a = runToProbeLine(app, "home-frame");
        if (a.ms < 0 || b.ms < 0) {
            const std::string why =
                a.ms < 0 ? "the application did not show the home screen:\n" + a.output
                         : "the bare window did not draw:\n" + b.output;
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(a.ms / 1000.0);
        appMs.push_back(a.ms);
        bareMs.push_back(b.ms);
        ratios.push_back(a.ms / b.ms);
        appPeak.push_back(a.peakKiB / 1024.0);
        barePeak.push_back(b.peakKiB / 1024.0);
    }
    state.counters["app_ms"] = median(appMs);
    state.counters["bare_ms"] = median(bareMs);
    state.counters["ratio"] = median(ratios);
    state.counters["app_peak_mib"] = median(appPeak);
    state.counters["bare_peak_mib"] = median(barePeak);
    state.counters["rss_ratio"] = median(appPeak) / median(barePeak);
}

// The signed-out application's environment: a fresh home of its own, removed when the benchmark
// ends.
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

void SignedOutFirstFrame(benchmark::State& state) {
    ScratchHome home;
    const std::string app =
        home.prefix() + std::string(NIMBRA_APP_BIN) + " --first-frame 2>/dev/null";
    const std::string bareApp =
        bareControlsWindow() + " --offscreen --size 820x700 --controls 2>/dev/null";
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

// Resident memory of a command's process 3 s after its start, in KiB; 0 when it could not be
// read.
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

void SignedOutIdleMemory(benchmark::State& state) {
    ScratchHome home;
    double app = 0, bare = 0;
    for (auto _ : state) {
        app = idleRssKiB(home.prefix() + std::string(NIMBRA_APP_BIN));
        bare = idleRssKiB(bareControlsWindow() + " --offscreen --size 820x700 --controls --stay");
    }
    if (app <= 0 || bare <= 0) {
        state.SkipWithError("a program's memory could not be read");
        return;
    }
    state.counters["idle_rss_mib"] = app / 1024.0;
    state.counters["bare_rss_mib"] = bare / 1024.0;
    state.counters["rss_ratio"] = app / bare;
}

}  // namespace

int main(int argc, char** argv) {
    const char* scratch = std::getenv(privateSessionVariable);
    if (!scratch)
        return nimbra::bench::runInPrivateSession("bench_app_start", privateSessionVariable, argc,
                                                  argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    nimbra::devservice::DevService service(nimbra::devservice::DevService::Options{});
    service.start();
    ::setenv("NIMBRA_SERVICE", service.baseUrl().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    const ProbeRun signIn = runToProbeLine({NIMBRA_HEADLESS_BIN, "sign-in", "--demo"}, "");
    if (signIn.exitCode != 0 || signIn.output.find("phase: main") == std::string::npos) {
        std::cerr << "bench_app_start: the demo sign-in failed:\n" << signIn.output;
        return 1;
    }
    // No daemon answers there: the start never waits for one.
    const std::string socket = (std::filesystem::path(scratch) / "run" / "no-daemon.sock").string();

    benchmark::RegisterBenchmark("SignedInHome", SignedInHome, socket)
        ->UseManualTime()
        ->Iterations(15)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SignedOutFirstFrame", SignedOutFirstFrame)
        ->UseManualTime()
        ->Iterations(15)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SignedOutIdleMemory", SignedOutIdleMemory)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    service.stop();
    return 0;
}
