// The gallery's start: wall time from spawning `nimbra-gallery --first-frame` to its first frame,
// against a bare Qt Quick window with the same modules, runs alternating; counter ratio is the
// median of gallery / bare over pairs (target at most 1.3). Both render offscreen with the
// software renderer, so the figure is about our start-up, not a GPU's. A second benchmark reports
// the gallery's CPU time while its window is hidden (counter hidden_cpu_ms; target 0: animations
// stop when nothing shows them).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// Wall time until the program printed its first line; negative when it failed.
double firstLineMs(const std::string& command, std::string* line = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[256] = {};
    const bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    const auto end = std::chrono::steady_clock::now();
    const int status = ::pclose(pipe);
    if (!got || status != 0) return -1;
    if (line) *line = buffer;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void GalleryFirstFrame(benchmark::State& state) {
    const std::string gallery = std::string(NIMBRA_GALLERY_BIN) + " --offscreen --first-frame";
    const std::string bare = std::string(NIMBRA_BARE_BIN) + " --offscreen";
    std::vector<double> galleryMs, bareMs, ratios;
    for (auto _ : state) {
        const double b = firstLineMs(bare);
        const double g = firstLineMs(gallery);
        if (g < 0 || b < 0) {
            state.SkipWithError("a program did not draw its first frame");
            return;
        }
        state.SetIterationTime(g / 1000.0);
        galleryMs.push_back(g);
        bareMs.push_back(b);
        ratios.push_back(g / b);
    }
    state.counters["gallery_ms"] = median(galleryMs);
    state.counters["bare_ms"] = median(bareMs);
    state.counters["ratio"] = median(ratios);
}
BENCHMARK(GalleryFirstFrame)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void GalleryHiddenCpu(benchmark::State& state) {
    const std::string gallery = std::string(NIMBRA_GALLERY_BIN) + " --offscreen --hidden-cpu 2000";
    double cpu = 0;
    for (auto _ : state) {
        std::string line;
        if (firstLineMs(gallery, &line) < 0 ||
            std::sscanf(line.c_str(), "hidden-cpu-ms %lf", &cpu) != 1) {
            state.SkipWithError("the gallery gave no CPU figure");
            return;
        }
    }
    state.counters["hidden_cpu_ms"] = cpu;
}
BENCHMARK(GalleryHiddenCpu)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
