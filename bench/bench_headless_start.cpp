// Start-up of `nimbra-headless bootstrap` with stored tokens and a cached subscription of 500
// servers, against the local service: wall time from spawning the process to phase main (the
// benchmark's time; median of 10 runs) and, from the tool's own "--timing" line, the main thread's
// CPU time up to then (counter main_cpu_ms) and the wall time since its main() began
// (counter tool_main_ms). Before each run the cache is written anew, because the refresh after
// phase main replaces it with the service's small subscription.
//
// The program puts itself into a scratch home with a private D-Bus session and an unlocked
// gnome-keyring (the Secret Service the application keeps its tokens and sealing key in), and
// skips when those cannot be had. Called as "bench_headless_start --seed-subscription N" it is
// its own helper: it writes the cache through the application's own services.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "App/AppServices.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "bench/PrivateSession.hpp"
#include "bench/SampleOutbound.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

extern char** environ;

namespace {

using namespace nimbra;
using data::Json;

constexpr const char* sessionVariable = "NIMBRA_BENCH_SESSION";
constexpr int serverCount = 500;

Json subscription(int servers) {
    static const char* const countries[] = {"de", "nl", "fi", "us", "jp",
                                            "sg", "gb", "fr", "se", "pl"};
    Json list = Json::array();
    for (int i = 0; i < servers; ++i) {
        const std::string country = countries[i % 10];
        Json server{{"id", "srv-" + std::to_string(i)},
                    {"name", "Location " + std::to_string(i)},
                    {"country", country},
                    {"names", {{"en", "Location"}, {"de", "Standort"}, {"ja", "ロケーション"}}},
                    {"flag_path", "/static/flags/" + country + ".svg"},
                    {"protocol", bench::sampleOutbound(i)["type"]},
                    {"outbound", bench::sampleOutbound(i)}};
        if (i % 25 == 0) server["locked"] = true;
        list.push_back(std::move(server));
    }
    // Far in the future: an expired subscription is not taken from the cache.
    return Json{{"updated_at", "2024-05-01T10:00:00Z"},
                {"servers", std::move(list)},
                {"plan", {{"is_trial", false}, {"traffic_limit_mb", 102400}}},
                {"expires_at", "2099-01-01T00:00:00Z"},
                {"devices", {{"count", 2}, {"limit", 5}}}};
}

// The helper: writes the cache as the application does and reads it back.
int seedSubscription(int argc, char** argv, int servers) {
    QCoreApplication application(argc, argv);
    app::AppServices services(app::AppServices::Options::standard());
    services.cache.saveSubscription(data::SubscriptionResponse::decode(subscription(servers)));
    const auto stored = services.cache.validSubscription();
    if (!stored || static_cast<int>(stored->servers.size()) != servers) {
        std::cerr << "seed: the subscription cache did not take (Secret Service locked?)\n";
        return 1;
    }
    return 0;
}

// A child with its standard output and error on one pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;

    // Reads one line; false at the end of the output.
    bool readLine(std::string& line) {
        line.clear();
        char c;
        while (true) {
            const ssize_t n = ::read(out, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return !line.empty();
            if (c == '\n') return true;
            line += c;
        }
    }
    // Reads what is left and waits for the exit; the exit status, or -1 after a signal.
    int finish(std::string& rest) {
        std::string line;
        while (readLine(line)) rest += line + "\n";
        ::close(out);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

std::optional<Child> spawn(const std::vector<std::string>& args, bool capture) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    }
    Child child;
    const int failed = ::posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture) {
        ::close(fds[1]);
        child.out = fds[0];
    }
    if (failed != 0) {
        if (capture) ::close(fds[0]);
        return std::nullopt;
    }
    return child;
}

std::string headless() {
    return NIMBRA_HEADLESS_BIN;
}

std::string self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Runs a child to its end; its output when it fails.
std::optional<std::string> runToEnd(const std::vector<std::string>& args) {
    auto child = spawn(args, true);
    if (!child) return "cannot start " + args[0];
    std::string output;
    if (child->finish(output) != 0) return args[0] + " failed:\n" + output;
    return std::nullopt;
}

void BM_HeadlessBootstrapToMain(benchmark::State& state) {
    for (auto _ : state) {
        if (const auto failure =
                runToEnd({self(), "--seed-subscription", std::to_string(serverCount)})) {
            state.SkipWithError(failure->c_str());
            break;
        }
        const auto begin = std::chrono::steady_clock::now();
        auto child = spawn({headless(), "bootstrap", "--timing"}, true);
        if (!child) {
            state.SkipWithError("cannot start nimbra-headless");
            break;
        }
        std::string output;
        std::string line;
        std::optional<std::chrono::steady_clock::time_point> atMain;
        bool cacheUsed = false;
        double toolMs = 0;
        double cpuMs = 0;
        while (child->readLine(line)) {
            output += line + "\n";
            if (line == "subscription: " + std::to_string(serverCount) + " servers")
                cacheUsed = true;
            if (std::sscanf(line.c_str(), "timing: main after %lf ms, main-thread cpu %lf ms",
                            &toolMs, &cpuMs) == 2) {
                atMain = std::chrono::steady_clock::now();
                break;
            }
        }
        const int code = child->finish(output);
        if (!atMain || !cacheUsed || code != 0) {
            const std::string why = !atMain      ? "phase main was not reached"
                                    : !cacheUsed ? "the cached subscription was not used"
                                                 : "nimbra-headless failed";
            state.SkipWithError((why + ":\n" + output).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*atMain - begin).count());
        state.counters["main_cpu_ms"] = cpuMs;
        state.counters["tool_main_ms"] = toolMs;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--seed-subscription") == 0)
        return seedSubscription(argc, argv, std::atoi(argv[2]));
    if (!std::getenv(sessionVariable))
        return nimbra::bench::runInPrivateSession("bench_headless_start", sessionVariable, argc,
                                                  argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    devservice::DevService service(devservice::DevService::Options{});
    service.start();
    ::setenv("NIMBRA_SERVICE", service.baseUrl().c_str(), 1);
    if (const auto failure = runToEnd({headless(), "sign-in", "--demo"})) {
        std::cerr << *failure;
        return 1;
    }

    benchmark::RegisterBenchmark("BM_HeadlessBootstrapToMain", BM_HeadlessBootstrapToMain)
        ->Iterations(1)
        ->Repetitions(10)
        ->DisplayAggregatesOnly(true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    service.stop();
    return 0;
}
