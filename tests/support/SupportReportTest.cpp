/*
 * Tests how the support report is gathered and how the exported log file is put together. The
 * report half replaces system files and calls with fixtures in a System value and compares the
 * finished lines. The export half joins report, logs and errors into one plain text, then checks
 * the header, the file name, the sealed file and the atomic write.
 * FileTheReaderOpensHoldsScrubbedText ties these together by sealing a set of parts and opening
 * the result with the Python reader. Expected texts are written out in full, so a change of
 * wording, order or blank lines shows up as a failure.
 */
#include "App/Data/Support/SupportExport.hpp"
#include "App/Data/Support/SupportReport.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tests/support/SupportLogTools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbra::data {
namespace {

using namespace support_test;
using System = SupportReport::System;

// /proc/net/route of a machine with the tunnel up and the default route on wlan0 (the tunnel's
// own default is a policy route, so it is not in the main table).
constexpr const char* routeTable =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "nimbra0\t00D51DAC\t00000000\t0001\t0\t0\t0\tFCFFFFFF\t0\t0\t0\n"
    "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n";

// A machine made of fixtures under `dir`.
System fixtureSystem(const test::TempDir& dir) {
    dir.put(
        "os-release",
        "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    dir.put("route", routeTable);
    // Follows the layout of /sys/class/net, where each interface has a directory with its counters
    // under statistics.
    std::filesystem::create_directories(dir.path / "net/nimbra0/statistics");
    // Beyond 32 bits: the counters are read whole.
    dir.put("net/nimbra0/statistics/rx_bytes", "6442450944\n");
    // Shown as 1.5 KB, as 1536 / 1024 = 1.5. The received count is 6 × 2^30 and reads 6.0 GB; cut
    // to 32 bits it would come out as 2.0 GB.
    dir.put("net/nimbra0/statistics/tx_bytes", "1536\n");
    // The paths point into the temporary directory and are read when the report is built, so the
    // directory must outlive the returned value, and a test may still replace the files.
    System system;
    system.osRelease = dir.path / "os-release";
    system.routes = dir.path / "route";
    system.netClass = dir.path / "net";
    // The tunnel interface is recognised by its address, not by its name, so this list decides
    // whether the TUN line can show counters.
    system.addresses = [] {
        return std::vector<System::Address>{
            {"lo", "127.0.0.1"}, {"wlan0", "192.168.1.20"}, {"nimbra0", "172.29.213.1"}};
    };
    system.kernel = [] { return std::string("6.1.0-test-amd64"); };
    system.machine = [] { return std::string("x86_64"); };
    return system;
}

// A plain starting point without a daemon status, from which each test changes just the fields it
// is about.
SupportReport::Input sampleInput() {
    SupportReport::Input input;
    input.site = "eu";
    input.server = "auto";
    input.appVersion = "2.4.1";
    input.deviceId = "0123456789abcdef";
    input.dns = DnsCatalog::spec("google-doh");
    return input;
}

TEST(SupportReportTest, LinesFromLinuxSources) {
    const test::TempDir dir;
    const System system = fixtureSystem(dir);
    SupportReport::Input input = sampleInput();
    input.killSwitch = true;
    input.dns = DnsCatalog::spec("yandex-dot");
    // The three values are the switch, the mode and the chosen applications. Include mode with one
    // application gives "only selected, 1 app(s)".
    input.splitTunnel = {true, SplitTunnel::Mode::include, {{"/usr/bin/firefox", "Firefox", {}}}};

    // Comparing the whole vector fixes the order as well. The device id is cut to its first eight
    // characters, so 0123456789abcdef appears as 01234567.
    EXPECT_EQ(SupportReport::lines(input, system),
              (std::vector<std::string>{
                  "Nimbra VPN 2.4.1 (?) · Linux Debian GNU/Linux 12 (bookworm), kernel "
                  "6.1.0-test-amd64 · x86_64",
                  "Device ID: 01234567 · site: eu",
                  "Server: auto · Kill Switch: on · DNS: Yandex · DoT",
                  "Split tunneling: only selected, 1 app(s)",
                  "Daemon: not responding",
                  "TUN: nimbra0 ↓6.0 GB ↑1.5 KB",
                  "Default route: wlan0",
              }));
}

TEST(SupportReportTest, SystemFactsWhenSourcesAreMissingOrEmpty) {
    const test::TempDir dir;
    System system = fixtureSystem(dir);
    SupportReport::Input input = sampleInput();
    // Enabled without applications says nothing about split tunnelling.
    input.splitTunnel.enabled = true;

    // With no PRETTY_NAME in the file, the plain NAME is used.
    dir.put("os-release", "NAME=Fedora\n");
    // The table is readable but holds just a network route, which must read as "none". A missing
    // table is a different case and is checked further down.
    dir.put("route",
            "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
            "eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n");
    // An empty optional stands for an address list that could not be obtained. The report then
    // says that no interface has the tunnel address.
    system.addresses = [] { return std::optional<std::vector<System::Address>>(); };
    const auto lines = SupportReport::lines(input, system);
    EXPECT_EQ(lines.at(0), "Nimbra VPN 2.4.1 (?) · Linux Fedora, kernel 6.1.0-test-amd64 · x86_64");
    EXPECT_EQ(lines.at(2), "Server: auto · Kill Switch: off · DNS: Google · DoH");
    // The split tunnelling line is absent here, so the daemon line is at index 3, TUN at 4 and the
    // default route at 5, each one lower than in the full report.
    EXPECT_EQ(lines.at(4), "TUN: no interface with the tunnel address");
    EXPECT_EQ(lines.at(5), "Default route: none");

    system.routes = dir.path / "missing";
    system.osRelease = dir.path / "missing";
    EXPECT_EQ(SupportReport::lines(input, system).back(), "Default route: unreadable");
    // The kernel comes from its own source, so it is still reported when the distribution is
    // unknown.
    EXPECT_EQ(SupportReport::osText(system), "unknown, kernel 6.1.0-test-amd64");
}

TEST(SupportReportTest, DaemonLine) {
    // Values of the wrong type count as absent: "yes" does not mean running, and a version given
    // as the number 19 shows as "?". A wake reset count of 0 is printed, while zero auto reloads
    // are left out together with their time. Fractions of a second are dropped, so 1765787400.5
    // reads 08:30:00.
    const struct {
        const char* status;
        const char* line;
    } cases[] = {
        {R"({"running":true,"daemon_version":"1.9","singbox_version":"1.8.0"})",
         "Daemon: 1.9, sing-box 1.8.0, tunnel: up"},
        {R"({"running":"yes","daemon_version":19})", "Daemon: ?, sing-box ?, tunnel: down"},
        {R"({"killswitch":true})",
         "Daemon: ?, sing-box ?, tunnel: down, kill switch block active (rules: 0)"},
        {R"({"killswitch":true,"killswitch_rules":12,"last_exit_code":-9})",
         "Daemon: ?, sing-box ?, tunnel: down, kill switch block active (rules: 12), last "
         "sing-box exit code: -9"},
        {R"({"wake_resets":0,"auto_reloads":0,"last_auto_reload":1700000000})",
         "Daemon: ?, sing-box ?, tunnel: down, wake resets: 0"},
        {R"({"wake_resets":2,"last_wake_reset":1765787400.5,"auto_reloads":3,"last_auto_reload":1765787460})",
         "Daemon: ?, sing-box ?, tunnel: down, wake resets: 2 (last 2025-12-15 08:30:00 UTC), "
         "auto reloads: 3 (last 2025-12-15 08:31:00 UTC)"},
        {R"({"wake_resets":"2","last_exit_code":1.5})", "Daemon: ?, sing-box ?, tunnel: down"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SupportReport::daemonLine(Json::parse(c.status)), c.line) << c.status;
    }
    // No status at all differs from an empty one: the daemon did not answer, so not even the
    // question marks appear.
    EXPECT_EQ(SupportReport::daemonLine(std::nullopt), "Daemon: not responding");
}

TEST(SupportReportTest, ByteCounts) {
    // Units change at powers of 1024, with the counts on both sides of the first step tested: 1023
    // stays in bytes and 1024 becomes 1.0 KB. TB is the largest unit, so 2048 TB is not converted
    // further. The ULL suffix keeps the shifts in 64 bits, as 5 << 30 would not fit an int.
    const struct {
        std::uint64_t count;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},         {1, "1 bytes"},         {1023, "1023 bytes"},
        {1024, "1.0 KB"},       {1536, "1.5 KB"},       {1048576, "1.0 MB"},
        {5ULL << 30, "5.0 GB"}, {3ULL << 40, "3.0 TB"}, {2048ULL << 40, "2048.0 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(SupportReport::bytes(c.count), c.text) << c.count;
}

TEST(SupportReportTest, ProviderNames) {
    // Each word gets a capital first letter and small letters after it, whatever the input looked
    // like: "adGUARD dns" becomes "Adguard Dns".
    const struct {
        const char* provider;
        const char* name;
    } cases[] = {{"google", "Google"}, {"cloudflare", "Cloudflare"},   {"yandex", "Yandex"},
                 {"Google", "Google"}, {"adGUARD dns", "Adguard Dns"}, {"quad9", "Quad9"}};
    for (const auto& c : cases) EXPECT_EQ(SupportReport::providerName(c.provider), c.name);
}

// Builds parts with a fixed report and the two engine logs given; the remaining sections stay
// empty and so must not appear in the text.
SupportExport::Parts partsWith(std::vector<std::string> previous,
                               std::vector<std::string> current) {
    SupportExport::Parts parts;
    // The report needs its "Server" line, because the DNS line is inserted right after it, before
    // the daemon line.
    parts.report = {"Nimbra VPN 2.4.1", "Device ID: 01234567 · site: eu", "Server: auto",
                    "Daemon: not responding"};
    parts.dnsLine = "dns backup address: none for this provider";
    parts.enginePrevious = std::move(previous);
    parts.engineCurrent = std::move(current);
    return parts;
}

TEST(SupportExportTest, PlainTextSections) {
    // The expected text already has the DNS line in its final place, between server and daemon.
    const std::string report =
        "Nimbra VPN 2.4.1\nDevice ID: 01234567 · site: eu\nServer: auto\n"
        "dns backup address: none for this provider\nDaemon: not responding";
    const std::string engine = std::string(SupportExport::engineHeading);
    // Both engine logs share one heading. A blank line separates them only when both have content,
    // so a single log follows its heading directly.
    const struct {
        SupportExport::Parts parts;
        std::string text;
    } cases[] = {
        {partsWith({}, {}), report},
        {partsWith({}, {"now 1"}), report + "\n\n" + engine + "\nnow 1"},
        {partsWith({"old 1"}, {}), report + "\n\n" + engine + "\nold 1"},
        {partsWith({"old 1", "old 2"}, {"now 1"}),
         report + "\n\n" + engine + "\nold 1\nold 2\n\nnow 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(SupportExport::plainText(c.parts), c.text);

    // With all sections filled, the order is events, app log, last error, engine and daemon
    // details. A blank line stands before each heading, and no line feed ends the text.
    SupportExport::Parts all = partsWith({}, {"now 1"});
    all.journal = {"2026-12-15 08:30:00 UTC  Connected to Frankfurt"};
    all.appLog = {"app 1", "app 2"};
    all.lastError = "engine exited";
    all.daemon = {"daemon 1"};
    EXPECT_EQ(SupportExport::plainText(all),
              report +
                  "\n\n--- events ---\n2026-12-15 08:30:00 UTC  Connected to Frankfurt"
                  "\n\n--- app log ---\napp 1\napp 2\n\n--- last error ---\nengine exited\n\n" +
                  engine + "\nnow 1\n\n--- daemon details ---\ndaemon 1");

    // An empty error text leaves its section out; without a server line the DNS line goes last.
    SupportExport::Parts bare;
    bare.report = {"a", "b"};
    bare.dnsLine = "dns";
    bare.lastError = "";
    EXPECT_EQ(SupportExport::plainText(bare), "a\nb\ndns");
}

TEST(SupportExportTest, HeaderAndFileName) {
    // 2026-12-15 08:30:59 UTC.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1797323459));
    // A zone 14 hours ahead of UTC exposes any use of local time: 08:30 would turn into 22:30 in
    // both the header and the file name.
    setenv("TZ", "Pacific/Kiritimati", 1);
    // The C library takes over a changed TZ reliably only after this call, which is why it also
    // follows the removal below.
    tzset();
    const std::string header =
        SupportExport::header(when, "2.4.1", "Debian GNU/Linux 12 (bookworm), kernel 6.1.0");
    const std::string name = SupportExport::fileName(when);
    // Cleared before the first assertion, since a failing ASSERT leaves the test at once and later
    // tests would run in the wrong zone.
    unsetenv("TZ");
    tzset();

    const auto lines = linesOf(header);
    ASSERT_EQ(lines.size(), 7U) << header;
    EXPECT_EQ(lines[0], "Nimbra VPN support log");
    // The header adds the word "Linux" itself, so the system text is passed without it.
    EXPECT_EQ(lines[1],
              "Created: 2026-12-15 08:30 UTC · Nimbra VPN 2.4.1 · Linux Debian GNU/Linux 12 "
              "(bookworm), kernel 6.1.0");
    EXPECT_EQ(lines[2], "Encrypted — only Nimbra support can read it.");
    EXPECT_EQ(lines[6], "Send this file to Nimbra support.");
    // The seconds are cut off rather than rounded: 08:30:59 gives 0830, not 0831.
    EXPECT_EQ(name, "nimbra-log-20261215-0830.txt");
}

TEST(SupportExportTest, FileTheReaderOpensHoldsScrubbedText) {
    const test::TempDir dir;
    const TestRecipient recipient = newRecipient();
    SupportExport::Parts parts = partsWith({}, {"dial 203.0.113.5:443 (edge.example.com)"});
    parts.appLog = {"config at /home/jane/.config/nimbra", "peer 2001:db8::7 answered"};

    // One time value serves both calls, so the two headers cannot fall into different minutes.
    const auto now = std::chrono::system_clock::now();
    const auto file = SupportExport::file(parts, recipient.key, now, "2.4.1", "Debian, kernel 6");
    ASSERT_TRUE(file);
    const std::string header = SupportExport::header(now, "2.4.1", "Debian, kernel 6");
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test. It also fixes the blank line between header and armour.
    ASSERT_EQ(file->rfind(header + "\n\n" + std::string(SupportLogCipher::beginMarker) + "\n", 0),
              0U);
    // 33 characters are the 32 of the end marker and the final line feed, which the file has
    // although the armour itself ends without one.
    EXPECT_EQ(file->substr(file->size() - 33), std::string(SupportLogCipher::endMarker) + "\n");

    // The whole file goes in, header included, because that is what support receives.
    const Finished opened = openWithReader(dir, *file, recipient);
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, SupportExport::plainText(parts));
    // The comparison above would also hold if both texts still contained the private values, so
    // their absence is checked directly.
    for (const char* gone : {"203.0.113.5", "edge.example.com", "jane", "2001:db8::7"}) {
        EXPECT_EQ(opened.out.find(gone), std::string::npos) << gone;
    }
    // The section heading must come through scrubbing unchanged, or the text would be hard to find
    // one's way in.
    EXPECT_NE(opened.out.find("--- app log ---"), std::string::npos);
}

TEST(SupportExportTest, AtomicWriteReplacesOrLeavesThePreviousFile) {
    const test::TempDir dir;
    const auto path = dir.path / "nimbra-log.txt";
    dir.put("nimbra-log.txt", "previous");
    ASSERT_TRUE(SupportExport::writeAtomically(path, "new text"));
    EXPECT_EQ(readAll(path), "new text");
    // The mask keeps just the read, write and execute bits, so special mode bits do not affect the
    // comparison.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));

    // A location that cannot be written: nothing changes and nothing is left behind.
    std::filesystem::create_directory(dir.path / "taken");
    // The target is an existing directory, which a file cannot replace. It must still be there
    // afterwards.
    EXPECT_FALSE(SupportExport::writeAtomically(dir.path / "taken", "text"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path / "taken"));
    // Here the parent folder is missing, and the write must not create it; the listing below would
    // show it.
    EXPECT_FALSE(SupportExport::writeAtomically(dir.path / "missing" / "log.txt", "text"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before comparing. Any
    // leftover temporary file would appear as an extra name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"nimbra-log.txt", "taken"}));
}

}  // namespace
}  // namespace nimbra::data
