// Throughput of the engine log digest and of the line scrub on a realistic engine log.
#include "Daemon/CoreDigest.hpp"
#include "Daemon/LogScrub.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using nimbra::daemon::CoreDigest;
using nimbra::daemon::LogScrub;

// A busy hour of engine output at debug level: mostly connection and DNS traffic, with a share
// of errors naming addresses, hosts, URLs and paths.
std::vector<std::string> engineLog(std::size_t count) {
    // The fixed seed makes repeated runs of the same build work on the same log, so their timings
    // can be compared.
    std::mt19937 rng(7);
    // Yields 0 to n - 1, so n must be at least 1: with 0 the upper bound would wrap around.
    const auto pick = [&rng](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const char* hosts[] = {"www.example.com",   "api.github.com",    "cdn.jsdelivr.net",
                           "mail.google.com",   "video.example.org", "update.vendor.io",
                           "static.news.co.uk", "pool.ntp.org"};
    // The first part is 1 to 222, which stays below the multicast range, and the last is 1 to 254.
    const auto ip = [&] {
        return std::to_string(1 + pick(222)) + "." + std::to_string(pick(256)) + "." +
               std::to_string(pick(256)) + "." + std::to_string(1 + pick(254));
    };
    std::vector<std::string> lines;
    lines.reserve(count);
    std::uint64_t id = 1000000000;
    int second = 0;
    while (lines.size() < count) {
        // Every line gets an id of its own, the first being 1000000001, so no two lines share a
        // connection.
        ++id;
        // The clock moves on by 0 or 1 second per line and wraps after an hour. Over 20000 lines
        // that is about 10000 seconds, so the stamps return to 10:00:00 about twice.
        second = (second + static_cast<int>(pick(2))) % 3600;
        char stamp[64];
        // With second at 754 this gives "+0000 2025-03-01 10:12:34 "; the trailing space separates
        // the stamp from the level.
        std::snprintf(stamp, sizeof stamp, "+0000 2025-03-01 10:%02d:%02d ", second / 60,
                      second % 60);
        const std::string t = stamp;
        const std::string conn =
            std::string("[") + std::to_string(id) + " " + std::to_string(pick(900)) + "ms] ";
        const std::string host = hosts[pick(std::size(hosts))];
        const std::string port = std::to_string(1024 + pick(60000));
        // Cases 0 to 4 get about one line in twenty each, some 1000 of 20000, and the other three
        // quarters fall to the default.
        switch (pick(20)) {
            case 0:
                lines.push_back(t + "ERROR " + conn +
                                "connection: open outbound connection: dial tcp " + ip() +
                                ":443: i/o timeout");
                break;
            case 1:
                lines.push_back(t + "ERROR " + conn + "dns: exchange failed for " + host +
                                ". IN AAAA: context deadline exceeded");
                break;
            case 2:
                // Carries both an IPv4 address with a port and a bracketed IPv6 one, whose last
                // group is 0 to 98.
                lines.push_back(t + "ERROR " + conn +
                                "inbound/tun[tun-in]: process connection from 172.19.0.1:" + port +
                                ": read tcp [2001:db8::" + std::to_string(pick(99)) +
                                "]:443: connection reset by peer");
                break;
            case 3:
                // The one kind of line without the connection id and duration; it holds a URL and
                // a path in a home directory instead.
                lines.push_back(t +
                                "WARN router: failed to fetch rule set geosite-ads from "
                                "https://raw.example.net/ads.srs: " +
                                "open /home/alice/.cache/sing-box/ads.srs: permission denied");
                break;
            case 4:
                // Reads like a failure but is logged at DEBUG, unlike the ERROR cases above.
                lines.push_back(t + "DEBUG " + conn +
                                "connection: use of closed network connection");
                break;
            default: {
                // Splits the ordinary traffic evenly, so each of the five kinds makes up about 15
                // percent of the log.
                const std::size_t kind = pick(5);
                if (kind == 0) {
                    lines.push_back(
                        t + "INFO " + conn +
                        "inbound/mixed[mixed-in]: inbound connection from 127.0.0.1:" + port);
                } else if (kind == 1) {
                    lines.push_back(t + "INFO " + conn +
                                    "inbound/mixed[mixed-in]: inbound connection to " + host +
                                    ":443");
                } else if (kind == 2) {
                    lines.push_back(t + "INFO " + conn +
                                    "outbound/vless[proxy-de-1]: outbound connection to " + host +
                                    ":443");
                } else if (kind == 3) {
                    lines.push_back(t + "DEBUG " + conn + "dns: exchanged " + host + " IN A " +
                                    ip() + " 300");
                } else {
                    lines.push_back(t + "DEBUG " + conn + "router: match[2] domain_suffix=" + host +
                                    " => route(proxy-de-1)");
                }
            }
        }
    }
    return lines;
}

// Generated on the first call and then shared, so both benchmarks work on the same lines. They
// fetch it before their loops, which keeps the generation out of the timings.
const std::vector<std::string>& corpus() {
    static const std::vector<std::string> lines = engineLog(20000);
    return lines;
}

void BM_DigestFeed(benchmark::State& state) {
    const std::vector<std::string>& lines = corpus();
    // Matches the hour of the generated stamps and stands still: every line is fed with this same
    // time, so the result doesn't depend on when the benchmark runs.
    const auto now = std::chrono::system_clock::time_point(
        std::chrono::seconds(1740823200));  // 2025-03-01 10:00
    for (auto _ : state) {
        // A new digest for each pass, so that nothing gathered from one pass carries over into the
        // next.
        CoreDigest digest(now, state.range(0) != 0);
        for (const std::string& line : lines) {
            benchmark::DoNotOptimize(digest.feed(line, now));
        }
        // Rendering is inside the timed loop, so the line rate includes one report per 20000
        // lines.
        benchmark::DoNotOptimize(digest.render("current run", now));
    }
    // Counts lines, so the reported items per second are log lines per second: 50 passes make
    // 1000000 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_DigestFeed)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("keepInfoCoreLines")
    ->Unit(benchmark::kMillisecond);

// Every line through the scrub, as when the engine's log files are rewritten.
void BM_ScrubEveryLine(benchmark::State& state) {
    const std::vector<std::string>& lines = corpus();
    for (auto _ : state) {
        for (const std::string& line : lines) {
            // The result is handed to DoNotOptimize so that the compiler can't drop the work; the
            // shared lines are const and stay as they were for the next pass.
            benchmark::DoNotOptimize(LogScrub::line(line));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_ScrubEveryLine)->Unit(benchmark::kMillisecond);

}  // namespace
