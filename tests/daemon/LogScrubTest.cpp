/*
 * Checks what may remain of a log line after scrubbing: addresses, host names, Wi-Fi names,
 * hardware addresses, URLs and account names turn into labels, and some lines are cut or dropped.
 * The tests work outwards, from compiled patterns and address classes to whole lines, single text
 * passes, concurrent use and finally files on disk. The line table carries most of the rules, and
 * its outputs are scrubbed again, so a new label must itself survive a scrub. The file tests get a
 * fresh directory each and look at content, permission bits and inode numbers.
 */
#include "Daemon/LogScrub.hpp"
#include "Shared/Base/IcuRegex.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nimbra::daemon {
namespace {

using shared::IcuRegex;
using shared::toUnicode;

namespace fs = std::filesystem;

// A pattern that failed to compile carries its error text, so the loop can name the culprit;
// patternsCompile() must agree as a single yes or no.
TEST(LogScrubTest, EveryPatternCompiles) {
    for (const LogScrub::Pattern& p : LogScrub::patterns()) {
        EXPECT_TRUE(p.error.empty()) << p.name << " /" << p.source << "/: " << p.error;
    }
    EXPECT_TRUE(LogScrub::patternsCompile());
}

// ICU rejects this source twice over: a lookbehind needs a bounded length, which a+ does not have,
// and the set opened by [ is never closed. replaceAll() must then give nullopt instead of its
// input, because handing the input back would let unscrubbed text through.
TEST(LogScrubTest, BrokenPatternRefusesToPassTextOn) {
    const IcuRegex broken("(?<=a+)b[");
    EXPECT_FALSE(broken.ok());
    EXPECT_FALSE(broken.error().empty());
    EXPECT_FALSE(broken.replaceAll(toUnicode("secret"), toUnicode("x")).has_value());
}

std::uint32_t v4(const char* text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return ntohl(a.s_addr);
}

TEST(LogScrubTest, IPv4Classes) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.0.0.0", "unspecified"},     {"255.255.255.255", "broadcast"},
        {"10.1.2.3", "private"},        {"100.64.0.0", "cgnat"},
        {"100.127.255.255", "cgnat"},   {"100.63.255.255", "public"},
        {"100.128.0.1", "public"},      {"127.0.0.1", "loopback"},
        {"169.254.10.1", "link-local"}, {"169.255.0.1", "public"},
        {"192.168.1.1", "private"},     {"172.16.0.1", "private"},
        {"172.31.255.255", "private"},  {"172.32.0.1", "public"},
        {"224.0.0.1", "multicast"},     {"239.255.255.255", "multicast"},
        {"240.0.0.1", "public"},        {"8.8.8.8", "public"},
    };
    for (const auto& [address, cls] : cases) {
        EXPECT_EQ(LogScrub::ipv4Class(v4(address)), cls) << address;
    }
}

// fe80::/10 reaches up to febf, so febf::1 is link-local while fec0::1 is site-local and fe00::1
// falls through to "other". Global means 2000::/3, which takes in 3fff::1 but not 4000::1. A
// mapped address gets the class of the IPv4 address inside it. Text with a zone such as %en0 gives
// nullopt, so the line rules have to deal with the zone before they ask for a label.
TEST(LogScrubTest, IPv6Labels) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"::ffff:10.0.0.1", "ipv6 mapped private"},
        {"::ffff:8.8.8.8", "ipv6 mapped public"},
        {"::1", "ipv6 loopback"},
        {"::", "ipv6 unspecified"},
        {"64:ff9b::1.2.3.4", "ipv6 nat64"},
        {"fe80::1", "ipv6 link-local"},
        {"febf::1", "ipv6 link-local"},
        {"fec0::1", "ipv6 site-local"},
        {"fe00::1", "ipv6 other"},
        {"ff02::1", "ipv6 multicast"},
        {"fd12:3456::1", "ipv6 ula"},
        {"fc00::1", "ipv6 ula"},
        {"2001:db8::1", "ipv6 global"},
        {"3fff::1", "ipv6 global"},
        {"4000::1", "ipv6 other"},
        {"::2", "ipv6 other"},
        {"1.2.3.4", std::nullopt},
        {"10:00:02", std::nullopt},
        {"fe80::1%en0", std::nullopt},
        {"::ffff:999.0.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, label] : cases) {
        EXPECT_EQ(LogScrub::ipv6Label(text), label) << text;
    }
    // The view is eight characters long with a NUL after "::1". Parsing it as a C string would
    // stop there and accept the loopback address, so the full length has to count.
    EXPECT_EQ(LogScrub::ipv6Label(std::string_view("::1\0junk", 8)), std::nullopt);
}

// An out of nullopt means the line is dropped altogether, which is not the same as "", a line that
// is kept but has become empty.
struct LineCase {
    const char* in;
    std::optional<std::string> out;
};

TEST(LogScrubTest, Lines) {
    const LineCase cases[] = {
        // Dropped lines.
        {"inbound/mixed[mixed-in]: inbound connection from 127.0.0.1:50123", std::nullopt},
        {"inbound/tun[tun-in]: inbound packet connection from 172.19.0.1:5353", std::nullopt},
        // Identifiers and configured names.
        {"connection: user 123e4567-E89B-12d3-a456-426614174000 failed",
         "connection: user <uuid> failed"},
        {"outbound/vless[proxy-de 1]: dial tcp 1.2.3.4:443: i/o timeout",
         "outbound/vless: dial tcp [ipv4 public]:443: i/o timeout"},
        // Phrase cuts: the rest of the line is gone and no label rule runs.
        {"dns: lookup failed for example.com 1.2.3.4: timeout", "dns: lookup failed"},
        {"dns: lookup succeed for example.com: 93.184.216.34", "dns: lookup succeed"},
        {"dns: exchanged example.com IN A 93.184.216.34", "dns: exchanged"},
        {"dns: cached example.com 300", "dns: cached"},
        {"outbound/direct[direct]  lookup failed for a.b", "outbound/direct lookup failed"},
        // IPv6.
        {"dial [fe80::1%en0]:443 failed", "dial [ipv6 link-local]:443 failed"},
        {"dial [2001:db8::5]:8443", "dial [ipv6 global]:8443"},
        {"peer ::ffff:10.0.0.1 gone", "peer [ipv6 mapped private] gone"},
        {"route 2001:db8::1/64 added", "route [ipv6 global]/64 added"},
        {"read 2001:db8::1: connection reset", "read [ipv6 global]: connection reset"},
        {"listen fe80::1%utun4 up", "listen [ipv6 link-local] up"},
        {"bound to 2001:db8:: now", "bound to [ipv6 global] now"},
        {"took 10:00:02 and [12:30]", "took 10:00:02 and [12:30]"},
        // IPv4.
        {"from 100.64.1.1 to 100.128.0.1 via 172.32.0.1",
         "from [ipv4 cgnat] to [ipv4 public] via [ipv4 public]"},
        {"bad 999.1.1.1 here", "bad 999.1.1.1 here"},
        {"route 192.168.1.0/24", "route [ipv4 private]/24"},
        {"dial tcp 8.8.8.8:53: refused", "dial tcp [ipv4 public]:53: refused"},
        {"version 1.2.3.4.5", "version 1.2.3.4.5"},
        // Host names and file names.
        {"open config.json: no such file", "open config.json: no such file"},
        {"write \"sing-box.log\" failed", "write \"sing-box.log\" failed"},
        {"resolve api.example.com. failed", "resolve [host] failed"},
        {"connect to www.Example.org:443 timeout", "connect to [host]:443 timeout"},
        {"github.com/sagernet/sing-box/route.(*Router).Start(0xc000)",
         "github.com/sagernet/sing-box/route.(*Router).Start(0xc000)"},
        {"main.main()", "main.main()"},
        {"fetch rules from GitHub.com done", "fetch rules from GitHub.com done"},
        // Wi-Fi and hardware addresses.
        {"wifi SSID=My Home, BSSID=aa:bb:cc:dd:ee:ff", "wifi SSID=[wifi], BSSID=[wifi]"},
        {"wifi SSID=Cafe Net", "wifi SSID=[wifi]"},
        {"iface en0 mac 00:1A:2b:3c:4d:5e up", "iface en0 mac [mac] up"},
        {"iface en1 mac 00-1a-2b-3c-4d-5e up", "iface en1 mac [mac] up"},
        // URLs, e-mail, home paths.
        {"GET https://api.example.com/v1?token=abc failed", "GET [url] failed"},
        {"fetch 'http://x.io/a' done", "fetch '[url]' done"},
        {"account john.doe+vpn@example.com locked", "account <email> locked"},
        {"open /home/alice/.config/app.json", "open /home/[user]/.config/app.json"},
        {"open \"/Users/bob\": denied", "open \"/Users/[user]\": denied"},
        // DNS and TLS names.
        {"dns: exchange failed for example.com. IN A: timeout",
         "dns: exchange failed for [host] IN A: timeout"},
        {"lookup example.com: no such host", "lookup [host]: no such host"},
        {"tls: sni=secret.example.net rejected", "tls: sni=[host] rejected"},
        {"tls: ServerName: \"secret.example.net\", alpn", "tls: ServerName: \"[host]\", alpn"},
        {"tls: server name=intranet failed", "tls: server name=[host] failed"},
        // Tidy.
        {"a  b   c   ", "a b c"},
        {"   ", ""},
        {"  leading kept", "  leading kept"},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(LogScrub::line(c.in), c.out) << c.in;
        // Scrubbing must be idempotent, so each result goes in once more and has to come out
        // unchanged. A rule that matches the label of another rule, or its own, shows up here.
        // Dropped lines have no result to feed back.
        if (c.out) {
            EXPECT_EQ(LogScrub::line(*c.out), c.out) << "second scrub of " << *c.out;
        }
    }
}

TEST(LogScrubTest, TextFunctions) {
    EXPECT_EQ(LogScrub::tidy("x  y  "), "x y");
    EXPECT_EQ(LogScrub::tidy("  x"), "  x");
    EXPECT_EQ(LogScrub::labels("to 10.0.0.1 and host.example.com"), "to [ipv4 private] and [host]");
    EXPECT_EQ(LogScrub::bracketedIPv6("[::1]:80 [1.2.3.4]"), "[ipv6 loopback]:80 [1.2.3.4]");
    EXPECT_EQ(LogScrub::bareIPv6("a fd00::1/48 b"), "a [ipv6 ula]/48 b");
    EXPECT_EQ(LogScrub::ipv4("127.0.0.1:80 1.2.3"), "[ipv4 loopback]:80 1.2.3");
    EXPECT_EQ(LogScrub::hostnames("a.b.example.com. x.log"), "[host] x.log");
}

TEST(LogScrubTest, ThreadsScrubIndependently) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string in = "dial 10.0.0." + std::to_string(t) + ":443 via host" +
                                       std::to_string(i) + ".example.com";
                if (LogScrub::line(in) != "dial [ipv4 private]:443 via [host]") {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

class LogScrubFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "logscrub-XXXXXX").string();
        // mkdtemp() writes the generated name over the X characters in place, so the buffer must
        // be writable and dir can be taken from it only after the call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The stream is a temporary that closes at the end of its statement, so the content is on file
    // before the mode changes. Setting the mode explicitly makes the starting permissions
    // independent of the umask.
    void put(const fs::path& p, const std::string& content, fs::perms mode) {
        std::ofstream(p, std::ios::binary) << content;
        fs::permissions(p, mode);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // st_mode also holds the file type; the mask leaves just the permission and special bits, so
    // the result compares directly with 0600.
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // Renaming a new file over the path would change this number, so an equal value before and
    // after tells that the file was not swapped.
    static ino_t inode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_ino;
    }

    fs::path dir;
};

TEST_F(LogScrubFileTest, MissingFileIsNotCreated) {
    LogScrub::file(dir / "sing-box.log");
    EXPECT_FALSE(fs::exists(dir / "sing-box.log"));
}

// One input covers several rules: blank lines vanish, the dropped inbound line leaves no gap, the
// invalid byte 0xff becomes U+FFFD (ef bf bd in UTF-8), and the last line gains the line feed it
// lacked. The mode goes from 0644 to 0600.
TEST_F(LogScrubFileTest, RewritesScrubbedWithOneLineFeedPerLine) {
    const fs::path p = dir / "sing-box.log";
    put(p,
        "ERROR dial 1.2.3.4:443\n\n\ninbound/tun[t]: inbound packet connection from 10.0.0.2:1\n"
        "bad \xff byte\nlast line without feed api.example.com",
        fs::perms(0644));
    LogScrub::file(p);
    EXPECT_EQ(
        read(p),
        "ERROR dial [ipv4 public]:443\nbad \xef\xbf\xbd byte\nlast line without feed [host]\n");
    EXPECT_EQ(mode(p), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no temporary left";
}

// The text already has its label, so scrubbing changes nothing and the file keeps its inode. The
// permissions must be tightened all the same.
TEST_F(LogScrubFileTest, CleanFileIsLeftButMadePrivate) {
    const fs::path p = dir / "sing-box.old.log";
    put(p, "FATAL start: [ipv4 public]:443 refused\n", fs::perms(0644));
    const ino_t before = inode(p);
    LogScrub::file(p);
    EXPECT_EQ(inode(p), before);
    EXPECT_EQ(read(p), "FATAL start: [ipv4 public]:443 refused\n");
    EXPECT_EQ(mode(p), 0600u);
}

// With its single line dropped, the file holds no bytes at all, not a lone line feed.
TEST_F(LogScrubFileTest, FileOfOnlyDroppedLinesBecomesEmpty) {
    const fs::path p = dir / "sing-box.stderr.log";
    put(p, "inbound connection from 1.2.3.4:5\n", fs::perms(0600));
    LogScrub::file(p);
    EXPECT_EQ(read(p), "");
}

}  // namespace
}  // namespace nimbra::daemon
