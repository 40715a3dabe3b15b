// The support-log export at the largest report its sources allow: 200 journal entries, 200
// application log lines, 1000 engine lines of the previous run and 1000 of the current one, 100
// daemon lines; the whole file (scrub, DEFLATE, sealing, armour) as the application makes it.
// Counters: file_kib (the file's size) and peak_mib (the process's peak resident memory, VmHWM,
// after the runs).
#include "App/Data/Support/SupportExport.hpp"
#include "App/Data/Support/SupportReport.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using nimbra::data::SupportExport;
using nimbra::data::SupportLogCipher;
using nimbra::data::SupportReport;

// Lines of the kind each source writes, with addresses, hosts and paths for the scrub to find.
std::vector<std::string> sampleLines(std::size_t count, const char* prefix, unsigned seed) {
    // A fixed seed per call repeats the same lines on every run with the same standard library, so
    // sizes and times can be compared between runs.
    std::mt19937 rng(seed);
    // The distribution includes both ends, hence n - 1. n must be at least 1, because 0 would wrap
    // to the largest std::size_t.
    const auto pick = [&rng](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const char* hosts[] = {"www.example.com", "api.github.com",   "cdn.jsdelivr.net",
                           "mail.google.com", "update.vendor.io", "pool.ntp.org"};
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The first octet lies in 1 to 222 and the last in 1 to 254. The address is drawn for
        // every line, even where the kind chosen below does not use it.
        const std::string ip = std::to_string(1 + pick(222)) + "." + std::to_string(pick(256)) +
                               "." + std::to_string(pick(256)) + "." +
                               std::to_string(1 + pick(254));
        // 10 + pick(50) yields 10 to 59, so minutes and seconds have two digits without padding.
        std::string line = "2026-12-15 08:" + std::to_string(10 + pick(50)) + ":" +
                           std::to_string(10 + pick(50)) + " UTC  " + prefix;
        switch (pick(4)) {
            case 0:
                line += " outbound/vless[proxy]: connection to " + ip + ":443 (" +
                        hosts[pick(std::size(hosts))] + ") established";
                break;
            case 1:
                line += " dns: exchanged " + std::string(hosts[pick(std::size(hosts))]) +
                        " IN A via 2001:db8::" + std::to_string(pick(9999));
                break;
            case 2:
                line += " config read from /home/jane/.config/nimbra/settings.json";
                break;
            default:
                // The suffix lies in 1000 to 9998; its four digits complete the last group of the
                // UUID to twelve.
                line += " router: match rule 3 for session 550e8400-e29b-41d4-a716-44665544" +
                        std::to_string(1000 + pick(8999));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Each source gets its own seed, so the two engine logs of 1000 lines differ. With equal seeds one
// would repeat the other and could compress better than real logs do.
SupportExport::Parts largestParts() {
    SupportExport::Parts parts;
    SupportReport::Input input;
    input.site = "eu";
    input.server = "Frankfurt [vless]";
    input.appVersion = "2.4.1";
    input.deviceId = "0123456789abcdef";
    input.status = nimbra::data::Json{{"running", true},
                                      {"daemon_version", "1.9"},
                                      {"singbox_version", "1.8.0"},
                                      {"wake_resets", 2}};
    parts.report = SupportReport::lines(input);
    parts.dnsLine = "dns backup address: standing by (primary answers)";
    parts.journal = sampleLines(200, "journal", 1);
    parts.appLog = sampleLines(200, "app", 2);
    parts.lastError = "engine exited with status 1 near 203.0.113.9";
    parts.enginePrevious = sampleLines(1000, "engine", 3);
    parts.engineCurrent = sampleLines(1000, "engine", 4);
    parts.daemon = sampleLines(100, "daemon", 5);
    return parts;
}

double peakMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The kernel gives this value in kB, so dividing by 1024 yields MiB: "VmHWM: 204800 kB"
        // becomes 200. std::stod skips the leading blanks and stops at the unit. Without such a
        // line the function returns 0.
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void BM_SupportExportLargest(benchmark::State& state) {
    // The parts and the timestamp are made once, outside the loop, so iterations get equal input
    // and the time covers making the file alone.
    const SupportExport::Parts parts = largestParts();
    const auto now = std::chrono::system_clock::now();
    std::size_t size = 0;
    for (auto _ : state) {
        auto file = SupportExport::file(parts, SupportLogCipher::production(), now, "2.4.1",
                                        "Debian GNU/Linux 12 (bookworm), kernel 6.1.0");
        // An empty result ends the benchmark with an error, before the counters are set, so no
        // file size is reported for a failed export.
        if (!file) {
            state.SkipWithError("sealing failed");
            return;
        }
        size = file->size();
        benchmark::DoNotOptimize(file);
    }
    state.counters["file_kib"] = static_cast<double>(size) / 1024.0;
    // The high-water mark covers the whole life of the process, including the building of the
    // parts, and does not fall when memory is freed. It is therefore an upper bound for one
    // export.
    state.counters["peak_mib"] = peakMiB();
}
BENCHMARK(BM_SupportExportLargest)->Unit(benchmark::kMillisecond);

}  // namespace
