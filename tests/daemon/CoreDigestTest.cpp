/*
 * Checks how engine log lines become a short error report, from the parsing helpers up to whole
 * rendered digests. A fed line may be returned at once as text, kept among the core lines, counted
 * in the bucket of its minute, or dropped as routine. Rendering then merges core lines and bucket
 * summaries by date and ends with the totals of the run. Most digest tests drive feed() with
 * made-up lines and then read the digest's public counters and maps directly, so they depend on
 * bucket keys being whole minutes or hours since the epoch.
 */
#include "Daemon/CoreDigest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nimbra::daemon {
namespace {

using ::testing::ElementsAre;
using Date = CoreDigest::Date;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

Date at(const char* utc) {  // "2025-03-01 10:00:00"
    // Goes through the same date parser as real log lines, with a zero offset. A bad literal fails
    // the test but yields the default date, so the rest of the test still runs.
    std::optional<Date> d = CoreDigest::lineDate(std::string("+0000 ") + utc);
    EXPECT_TRUE(d.has_value()) << utc;
    return d.value_or(Date{});
}

std::string engine(Date d, const std::string& rest) {
    // The format has whole seconds only, so any fraction in d is lost in the line.
    return "+0000 " + CoreDigest::secondFormat(d) + " " + rest;
}

const std::string kTimes = "\u00D7";

TEST(CoreDigestTest, PatternsCompile) {
    EXPECT_TRUE(CoreDigest::patternsCompile());
}

TEST(CoreDigestTest, ParsesEngineLines) {
    // The offset is taken off to get UTC: 12:00:02 at +0200 is 10:00:02. The bracket holds the
    // connection id and the elapsed time, 1m30s being 60,000 + 30,000 ms.
    const auto p = CoreDigest::parse(
        "+0200 2025-03-01 12:00:02 INFO [3306128485 1m30s] inbound/mixed[in]: hi");
    EXPECT_EQ(p.date, at("2025-03-01 10:00:02"));
    EXPECT_EQ(p.level, "INFO");
    EXPECT_EQ(p.connection, "3306128485");
    EXPECT_EQ(p.durationMs, 90000.0);
    EXPECT_EQ(p.body, "inbound/mixed[in]: hi");

    const auto plain = CoreDigest::parse("+0000 2025-03-01 10:00:02 ERROR [12 ] dns: x");
    EXPECT_EQ(plain.connection, "12");
    EXPECT_EQ(plain.durationMs, std::nullopt);

    // A negative offset is added back: 08:30 at -0130 is 10:00 UTC. The space after WARN matters,
    // since a line that ends right at its level counts as unstructured below.
    const auto bare = CoreDigest::parse("-0130 2025-03-01 08:30:00 WARN ");
    EXPECT_EQ(bare.date, at("2025-03-01 10:00:00"));
    EXPECT_EQ(bare.level, "WARN");
    EXPECT_EQ(bare.connection, std::nullopt);
    EXPECT_EQ(bare.body, "");

    // Month 13 costs the line only its date; the level is still recognised.
    const auto badDate = CoreDigest::parse("+0000 2025-13-01 10:00:02 DEBUG body");
    EXPECT_EQ(badDate.date, std::nullopt);
    EXPECT_EQ(badDate.level, "DEBUG");

    // When the prefix doesn't match as a whole, nothing is taken from it: even a valid date is
    // left unset and the full line becomes the body.
    for (const char* unstructured : {"goroutine 1 [running]:", "+0000 2025-03-01 10:00:02 NOTICE x",
                                     "+0000 2025-03-01 10:00:02 INFO", "panic: boom"}) {
        const auto u = CoreDigest::parse(unstructured);
        EXPECT_EQ(u.level, std::nullopt) << unstructured;
        EXPECT_EQ(u.date, std::nullopt) << unstructured;
        EXPECT_EQ(u.body, unstructured);
    }
}

TEST(CoreDigestTest, Durations) {
    // Text after a space is ignored, as in "2s later", but each number needs a unit, so "1m30" is
    // refused whole rather than read as one minute. Microseconds may be written with the micro
    // sign U+00B5 or with "us", not with the Greek letter U+03BC.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"1m30s", 90000.0},   {"1.5s", 1500.0},       {"250\u00B5s", 0.25},
        {"3us", 0.003},       {"5ns", 5e-6},          {"1h", 3600000.0},
        {"12ms", 12.0},       {"0ms", 0.0},           {"2s later", 2000.0},
        {"12", std::nullopt}, {"", std::nullopt},     {"ms", std::nullopt},
        {"1x", std::nullopt}, {"1m30", std::nullopt}, {"1\u03BCs", std::nullopt},
    };
    for (const auto& [text, ms] : cases) {
        const std::optional<double> got = CoreDigest::milliseconds(text);
        ASSERT_EQ(got.has_value(), ms.has_value()) << text;
        if (ms) {
            EXPECT_DOUBLE_EQ(*got, *ms) << text;
        }
    }
}

TEST(CoreDigestTest, DateFormats) {
    // The 999 ms must be cut off, not rounded up to second 10.
    const Date d = at("2025-03-01 08:05:09") + std::chrono::milliseconds(999);
    EXPECT_EQ(CoreDigest::secondFormat(d), "2025-03-01 08:05:09");
    EXPECT_EQ(CoreDigest::minuteFormat(d), "2025-03-01 08:05");
    EXPECT_EQ(CoreDigest::hourFormat(d), "2025-03-01 08");
    EXPECT_EQ(CoreDigest::hourEndFormat(d), "08");
    // Dates that don't exist are refused instead of rolling over into the next month or day.
    EXPECT_EQ(CoreDigest::lineDate("+0000 2024-02-30 00:00:00"), std::nullopt);
    EXPECT_EQ(CoreDigest::lineDate("+0000 2025-03-01 24:00:00"), std::nullopt);
    EXPECT_EQ(CoreDigest::lineDate("+0000 9999-03-01 10:00:00"), std::nullopt)
        << "beyond the clock's range";
}

TEST(CoreDigestTest, MessagesFallTogether) {
    // Varying numbers become N so that repeats share one counter. On a public address ports 443
    // and 20000 stay while 40000 is replaced; on the private and ula addresses the port is
    // replaced in both cases. Digits joined to a letter, slash or hyphen stay, as in "v2ray",
    // "x/4" and "a-7". The leading "connection: " and "dns: " are dropped, but "outbound/vless: "
    // is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"connection: dial tcp [ipv4 private]:44321: refused",
         "dial tcp [ipv4 private]:N: refused"},
        {"dial [ipv6 ula]:8080 x", "dial [ipv6 ula]:N x"},
        {"dial tcp [ipv4 public]:443: i/o timeout", "dial tcp [ipv4 public]:443: i/o timeout"},
        {"dial tcp [ipv4 public]:40000: reset", "dial tcp [ipv4 public]:N: reset"},
        {"dial tcp [ipv4 public]:20000: reset", "dial tcp [ipv4 public]:20000: reset"},
        {"dns: exchange failed for [host] IN A: read 512 bytes after 1.5s",
         "exchange failed for [host] IN A: read N bytes after Ns"},
        {"outbound/vless: v2ray 5 x/4 a-7", "outbound/vless: v2ray N x/4 a-7"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(CoreDigest::message(in), out) << in;
    }
}

class DigestTest : public ::testing::Test {
protected:
    // Must be declared before digest, whose initializer reads it.
    Date t0 = at("2025-03-01 10:00:00");
    // The second argument turns on keeping informational core lines; here it is off.
    CoreDigest digest{t0, false};

    // Uses one date both for the line and for its arrival. Tests where the two must differ call
    // digest.feed() directly.
    std::optional<std::string> feed(Date d, const std::string& rest) {
        return digest.feed(engine(d, rest), d);
    }
};

TEST_F(DigestTest, BlankLinesChangeNothing) {
    // Carriage returns count as blank too.
    for (const char* blank : {"", "   ", " \t \r", "\r\r"}) {
        EXPECT_EQ(digest.feed(blank, t0), std::nullopt);
    }
    EXPECT_TRUE(digest.isEmpty());
}

TEST_F(DigestTest, UnstructuredLinesAndPanics) {
    // An unstructured line has no date of its own, so the arrival date is used. This one isn't
    // returned for immediate output, yet it is kept, as the tail shows at the end.
    EXPECT_EQ(digest.feed("some start-up text from 10.0.0.1", t0), std::nullopt);
    EXPECT_EQ(digest.feed("error: bad thing", t0), "2025-03-01 10:00:00 UTC error: bad thing");
    EXPECT_EQ(digest.feed("inbound connection from 1.2.3.4", t0), std::nullopt);
    EXPECT_FALSE(digest.panicking);
    // Carriage returns at either end are stripped before the line is matched, and "fatal error:"
    // switches the digest to panicking.
    EXPECT_EQ(digest.feed("\rfatal error: concurrent map writes\r", t0),
              "2025-03-01 10:00:00 UTC fatal error: concurrent map writes");
    EXPECT_TRUE(digest.panicking);
    // Returned because the panic has begun; the words alone carry no error mark.
    EXPECT_EQ(digest.feed("goroutine 1 [running]:", t0 + seconds(1)),
              "2025-03-01 10:00:01 UTC goroutine 1 [running]:");
    EXPECT_THAT(digest.coreTail(2),
                ElementsAre("2025-03-01 10:00:00 UTC fatal error: concurrent map writes",
                            "2025-03-01 10:00:01 UTC goroutine 1 [running]:"));
    // Five lines were fed, but the inbound connection is routine traffic and isn't kept. Asking
    // for more lines than there are returns just those present.
    EXPECT_EQ(digest.coreTail(10).size(), 4u);
    EXPECT_EQ(digest.coreTail(10).front(),
              "2025-03-01 10:00:00 UTC some start-up text from [ipv4 private]");
}

TEST_F(DigestTest, CountsConnectionsButNotDnsPort) {
    // A connection to port 53 is a DNS query, so it adds no count and doesn't even create a
    // bucket.
    feed(t0, "INFO [1 0ms] inbound/tun[tun-in]: inbound packet connection to 172.19.0.2:53");
    EXPECT_EQ(digest.connections, 0);
    EXPECT_TRUE(digest.minutes.empty());
    feed(t0, "INFO [2 0ms] inbound/mixed[in]: inbound connection to example.com:443");
    feed(t0 + seconds(5), "DEBUG [3 0ms] inbound/mixed[in]: inbound connection to 1.1.1.1:443");
    EXPECT_EQ(digest.connections, 2);
    // Buckets are keyed by whole minutes since the epoch, so t0 and t0 + 5 s share one.
    EXPECT_EQ(digest.minutes.at(t0.time_since_epoch() / minutes(1)).connections, 2);
    feed(t0, "INFO inbound/mixed[in]: inbound connection to example.com:443");
    EXPECT_EQ(digest.connections, 2) << "a line without connection id is not counted";
}

TEST_F(DigestTest, DnsAnswersWithinTenMillisecondsCountOnce) {
    feed(t0, "INFO [7 12ms] dns: exchanged A example.com. 60 IN A 1.2.3.4");
    // Same connection, same kind of answer and only 3 ms later, so it is taken as a repeat.
    feed(t0, "INFO [7 15ms] dns: exchanged A example.com. 60 IN A 1.2.3.4");
    EXPECT_EQ(digest.dnsOk, 1);
    // 40 ms is more than 10 ms away from the earlier answers, so it counts as a new one.
    feed(t0, "INFO [7 40ms] dns: exchanged A example.com. 60 IN A 1.2.3.4");
    EXPECT_EQ(digest.dnsOk, 2);
    feed(t0, "INFO [7] dns: exchanged A example.com");  // no duration: the same answer again
    EXPECT_EQ(digest.dnsOk, 2);
    // A cached AAAA answer counts and brings the total to 3. The next three lines don't: MX and
    // HTTPS are not counted types, and one line has no type at all.
    feed(t0, "INFO [8 1ms] dns: cached example.com IN AAAA ::1");
    feed(t0, "INFO [9 1ms] dns: exchanged example.com IN MX mail.example.com");
    feed(t0, "INFO [9 1ms] dns: exchanged example.com IN");
    feed(t0, "INFO [9 1ms] dns: exchanged HTTPS example.com");
    EXPECT_EQ(digest.dnsOk, 3);
    EXPECT_EQ(digest.minutes.at(t0.time_since_epoch() / minutes(1)).dnsOk, 3);
}

TEST_F(DigestTest, DnsSeenIsBounded) {
    // Each id gives a new key. The front key ends up as id 8, so ids 8 to 39 remain, 32 entries,
    // and the oldest eight were pushed out. Forgetting them doesn't lower dnsOk.
    for (int i = 0; i < 40; ++i) {
        feed(t0, "INFO [" + std::to_string(i) + " 1ms] dns: exchanged A x.example");
    }
    EXPECT_EQ(digest.dnsSeen.size(), CoreDigest::maxDnsSeen);
    EXPECT_EQ(digest.dnsSeen.front().key, "8 exchanged A");
    EXPECT_EQ(digest.dnsOk, 40);
}

TEST_F(DigestTest, WarningsAndErrors) {
    // Core lines: no connection, not routine traffic.
    EXPECT_EQ(feed(t0,
                   "ERROR outbound/vless[proxy]: initialize: bad uuid "
                   "123e4567-e89b-12d3-a456-426614174000"),
              "2025-03-01 10:00:00 UTC ERROR outbound/vless: initialize: bad uuid <uuid>");
    // A core warning is kept for the tail but not returned at once, unlike ERROR and FATAL.
    EXPECT_EQ(feed(t0, "WARN inbound/tun[tun-in]: mtu too small"), std::nullopt);
    EXPECT_EQ(digest.coreTail(1).front(),
              "2025-03-01 10:00:00 UTC WARN inbound/tun: mtu too small");
    EXPECT_EQ(feed(t0, "FATAL start service: open /home/alice/cfg.json"),
              "2025-03-01 10:00:00 UTC FATAL start service: open /home/[user]/cfg.json");

    // Counted errors.
    EXPECT_EQ(feed(t0, "WARN router: rule 12 failed for 10.0.0.7:51000"), std::nullopt);
    EXPECT_EQ(feed(t0, "ERROR [5 3s] dns: exchange failed for example.com. IN A: timeout"),
              std::nullopt);
    EXPECT_EQ(feed(t0, "ERROR [6 3s] something odd 42"), std::nullopt);
    EXPECT_EQ(feed(t0, "ERROR [6 3s] connection: use of closed network connection"), std::nullopt);
    // Two closure phrases in one line count once, under "context canceled".
    EXPECT_EQ(feed(t0, "ERROR [6 3s] inbound/mixed[in]: context canceled; operation was canceled"),
              std::nullopt);
    // Routine even at ERROR level: it appears in none of the maps checked below.
    EXPECT_EQ(feed(t0, "ERROR [6 3s] inbound/mixed[in]: inbound connection from 1.2.3.4:5: x"),
              std::nullopt);

    const CoreDigest::Bucket& b = digest.minutes.at(t0.time_since_epoch() / minutes(1));
    using Errors = std::map<std::string, std::int64_t>;
    // Index 0 holds connection errors, 1 DNS errors and 2 the others.
    EXPECT_EQ(b.errors[0], (Errors{{"router: rule N failed for [ipv4 private]:N", 1}}));
    EXPECT_EQ(b.errors[1], (Errors{{"exchange failed for [host] IN A: timeout", 1}}));
    EXPECT_EQ(b.errors[2], (Errors{{"something odd N", 1}}));
    EXPECT_EQ(digest.closures,
              (Errors{{"use of closed network connection", 1}, {"context canceled", 1}}));
    // The ERROR, WARN and FATAL lines from the first part.
    EXPECT_EQ(digest.coreLines.size(), 3u);
}

TEST_F(DigestTest, InformationalCoreLinesOnlyWhenAsked) {
    feed(t0, "INFO inbound/tun[tun-in]: started at 10.0.0.1");
    EXPECT_TRUE(digest.coreLines.empty());
    CoreDigest verbose(t0, true);
    verbose.feed(engine(t0, "INFO inbound/tun[tun-in]: started at 10.0.0.1"), t0);
    // Even the verbose digest leaves out this DEBUG line and the INFO line that carries a
    // connection id.
    verbose.feed(engine(t0, "DEBUG router: match example.com"), t0);
    verbose.feed(engine(t0, "INFO [4 1ms] outbound/direct[d]: started"), t0);
    EXPECT_THAT(verbose.coreTail(5),
                ElementsAre("2025-03-01 10:00:00 UTC INFO inbound/tun: started at [ipv4 private]"));
}

TEST_F(DigestTest, MessagesBeyondFortyOverflow) {
    CoreDigest::Bucket b;
    // Makes 41 distinct names, "mAa" to "mZa" and then "mAb" to "mOb". The map holds 40, so the
    // last one only raises the overflow count.
    for (int i = 0; i < 41; ++i) {
        b.add(CoreDigest::Group::otherErrors,
              "m" + std::string(1, char('A' + i % 26)) + std::string(1, char('a' + i / 26)), 1);
    }
    // A full map still counts messages it already has: 1 + 2 = 3, which also puts "mAa" first in
    // the output.
    b.add(CoreDigest::Group::otherErrors, "mAa", 2);
    EXPECT_EQ(b.errors[2].size(), 40u);
    EXPECT_EQ(b.overflow[2], 1);
    EXPECT_EQ(b.errors[2].at("mAa"), 3);
    EXPECT_FALSE(b.emptyOfErrors());
    const std::vector<std::string> lines = CoreDigest::groupLines(b);
    // One heading, twelve messages and the line that sums the rest.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "  other:");
    EXPECT_EQ(lines[1], "    mAa " + kTimes + "3");
    EXPECT_EQ(lines[13], "    other errors " + kTimes + "29");  // 28 unshown messages + 1 overflow
}

TEST_F(DigestTest, GroupLinesShowTwelveAndSumTheRest) {
    CoreDigest::Bucket b;
    for (int i = 0; i < 15; ++i) {
        // Counts run from 20 for e10 down to 6 for e24, so the twelve largest end at e21 with 9.
        b.add(CoreDigest::Group::dnsErrors, "e" + std::to_string(10 + i), 20 - i);
    }
    b.overflow[1] = 2;
    // Added after the DNS errors and in reverse order, to show that groups have a fixed order and
    // equal counts sort by text.
    b.add(CoreDigest::Group::connectionErrors, "b", 1);
    b.add(CoreDigest::Group::connectionErrors, "a", 1);
    const std::vector<std::string> lines = CoreDigest::groupLines(b);
    ASSERT_EQ(lines.size(), 3u + 14u);
    EXPECT_EQ(lines[0], "  connection errors:");
    EXPECT_EQ(lines[1], "    a " + kTimes + "1");
    EXPECT_EQ(lines[2], "    b " + kTimes + "1");
    EXPECT_EQ(lines[3], "  dns errors:");
    EXPECT_EQ(lines[4], "    e10 " + kTimes + "20");
    EXPECT_EQ(lines[15], "    e21 " + kTimes + "9");
    // The three messages not shown, 8 + 7 + 6, plus the overflow of 2 make 23.
    EXPECT_EQ(lines[16], "    other errors " + kTimes + std::to_string(8 + 7 + 6 + 2));
}

TEST_F(DigestTest, SuccessesOnlyRenderThreeLines) {
    feed(t0 + seconds(3), "INFO [2 0ms] inbound/mixed[in]: inbound connection to example.com:443");
    // A minute with successes but no errors gets no section of its own; its counts appear in the
    // run summary only.
    EXPECT_THAT(digest.render("current run", t0 + minutes(1)),
                ElementsAre("current run, started 2025-03-01 10:00:00 UTC:", "no errors",
                            "run summary: connections " + kTimes + "1, dns ok " + kTimes + "0"));
}

TEST_F(DigestTest, KeepsTheNewestTwoHundredCoreLines) {
    for (int i = 0; i < 201; ++i) {
        feed(t0 + seconds(i), "ERROR core failure " + std::to_string(i));
    }
    EXPECT_EQ(digest.omittedCoreLines, 1);
    const std::vector<std::string> lines = digest.render("last run", t0 + minutes(5));
    // The heading, the note on omitted lines, 200 core lines, then "no errors" and the run
    // summary. Core lines are not counted errors, hence "no errors" despite 200 failures.
    ASSERT_EQ(lines.size(), 1u + 1u + 200u + 2u);
    EXPECT_EQ(lines[1], "(1 earlier core lines not kept)");
    EXPECT_EQ(lines[2], "2025-03-01 10:00:01 UTC ERROR core failure 1");
    // 200 seconds after 10:00:00 is 10:03:20. Numbers in core lines are not replaced by N, so each
    // failure stays distinct.
    EXPECT_EQ(lines[201], "2025-03-01 10:03:20 UTC ERROR core failure 200");
    EXPECT_EQ(lines[202], "no errors");
}

TEST_F(DigestTest, RendersSectionsInDateOrder) {
    feed(t0 + seconds(2), "ERROR start: dial 8.8.8.8:443 failed");
    for (int i = 0; i < 3; ++i) {
        feed(t0 + minutes(5), "ERROR [9 1s] outbound/vless[p]: dial tcp 1.2.3.4:443: i/o timeout");
    }
    feed(t0 + minutes(5), "ERROR [9 1s] dns: exchange failed for a.example. IN A: timeout");
    feed(t0 + minutes(5), "INFO [3 0ms] inbound/mixed[in]: inbound connection to a.example:443");
    feed(t0 + minutes(5), "INFO [3 9ms] dns: exchanged A a.example");
    // A closure is counted for the run only, so 10:06 gets no section below.
    feed(t0 + minutes(6), "ERROR [9 1s] connection: context canceled");
    // An error a day and a half back goes to its hour.
    const Date old = t0 - hours(36) + minutes(10);
    // The line's own date picks the bucket, not its arrival: 36 hours before t0 plus 10 minutes is
    // 27 February 22:10, which renders first although it was fed last.
    digest.feed(engine(old, "ERROR [1 1s] something else 1"), t0 + minutes(6));

    EXPECT_THAT(
        digest.render("current run", t0 + minutes(7)),
        ElementsAre("current run, started 2025-03-01 10:00:00 UTC:",
                    "2025-02-27 22:00-22:59 summary (counts for this hour):", "  other:",
                    "    something else N " + kTimes + "1",
                    "2025-03-01 10:00:02 UTC ERROR start: dial [ipv4 public]:443 failed",
                    "2025-03-01 10:05 summary (counts for this minute): connections " + kTimes +
                        "1, dns ok " + kTimes + "1",
                    "  connection errors:",
                    "    outbound/vless: dial tcp [ipv4 public]:443: i/o timeout " + kTimes + "3",
                    "  dns errors:", "    exchange failed for [host] IN A: timeout " + kTimes + "1",
                    "run summary: connections " + kTimes + "1, dns ok " + kTimes +
                        "1, context canceled " + kTimes + "1"));
}

TEST_F(DigestTest, OldMinutesRenderInHoursAndFoldAfterTwentyFiveHours) {
    const Date now = t0 + hours(30);
    // 24 hours 30 minutes old at rendering: shown by hour already, but not yet old enough to be
    // folded in the digest itself.
    const Date minute = now - hours(24) - minutes(30);
    digest.feed(engine(minute, "ERROR [1 1s] outbound/direct[d]: refused"), minute);
    const std::int64_t key = minute.time_since_epoch() / minutes(1);

    const std::vector<std::string> lines = digest.render("current run", now);
    // Run heading, hour heading, group heading, one message and the run summary.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], CoreDigest::hourFormat(minute) + ":00-" +
                            CoreDigest::hourEndFormat(minute) +
                            ":59 summary (counts for this hour):");
    EXPECT_TRUE(digest.minutes.count(key) == 1) << "rendering folds only a copy";
    EXPECT_TRUE(digest.hours.empty());

    // A bucket for a new minute folds everything older than 25 hours.
    digest.feed(engine(now + hours(1), "ERROR [2 1s] outbound/direct[d]: refused"), now + hours(1));
    // With time an hour further on, the old minute is 25 hours 30 minutes back, so its counts have
    // moved to the hour with key / 60.
    EXPECT_EQ(digest.minutes.count(key), 0u);
    ASSERT_EQ(digest.hours.count(key / 60), 1u);
    EXPECT_EQ(digest.hours.at(key / 60).errors[0].at("outbound/direct: refused"), 1);
    EXPECT_EQ(digest.hours.at(key / 60).connections, 0);
}

}  // namespace
}  // namespace nimbra::daemon
