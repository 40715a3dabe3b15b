/*
 * Runs the system DNS switch against a resolv.conf in a temporary directory, with no bus, so that
 * the file itself is what gets switched. Each test writes a file, calls apply, and then checks
 * what restore, restoreIfStale or reapply makes of it. The backup in the work directory links
 * these calls: apply writes it before the switch, a later instance can repair from it alone, and
 * it goes away once nothing is left to undo. Log lines are collected and compared as well, so
 * their wording is part of what is tested. A last test reads nameserver lines through the backend
 * directly.
 */
#include "Daemon/Platform/ResolvConfDnsBackend.hpp"
#include "Daemon/SystemDNS.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <sstream>

namespace nimbra::daemon {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// Gives an empty string for a missing file too, so tests that care about existence ask fs::exists
// as well.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes through a symlink and keeps the mode of an existing file, because it truncates in place
// instead of replacing the file.
void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Blank lines, CRLF, a byte that is not UTF-8 and no final line feed: all must come back.
const std::string kOriginal =
    "# written by the DHCP client\n"
    "search home.arpa\r\n"
    "nameserver 192.168.1.1\n"
    "\n"
    "nameserver 2001:db8::53 # v6\n"
    "options edns0 \xff\xfe";

class SystemDnsResolvConfTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/nimbra-dns-XXXXXX";
        root = mkdtemp(pattern);
        workDir = root / "work";
        etc = root / "etc";
        fs::create_directories(workDir);
        fs::create_directories(etc);
        resolvConf = etc / "resolv.conf";
        DnsBackendOptions options;
        options.resolvConfPath = resolvConf;
        options.openBus = [] { return nullptr; };  // no resolved: the file is the backend
        // Built last, since the paths and options it is given must be filled in first.
        dns = std::make_unique<SystemDNS>(SystemDNS::Options{
            workDir, options, [this](const std::string& line) { logs.push_back(line); }});
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path backup() const { return workDir / SystemDNS::backupFileName; }
    // The question apply asks to learn whether a disconnect is waiting; false lets it run to the
    // end.
    static bool never() { return false; }

    fs::path root, workDir, etc, resolvConf;
    std::vector<std::string> logs;
    // Declared after logs, so it is destroyed first and its log callback never outlives the vector
    // it writes to.
    std::unique_ptr<SystemDNS> dns;
};

TEST_F(SystemDnsResolvConfTest, ApplyPointsAtTunnelAndRestoreGivesBackExactBytes) {
    spit(resolvConf, kOriginal);
    ::chmod(resolvConf.c_str(), 0640);

    dns->apply(never);
    EXPECT_EQ(dns->lastBackend(), "resolv.conf");
    std::string switched = slurp(resolvConf);
    // The leading line feed proves that the address starts a line of its own and is not glued to
    // the text before it.
    EXPECT_THAT(switched, HasSubstr("\nnameserver 172.29.213.1\n"));
    EXPECT_THAT(switched, Not(HasSubstr("192.168.1.1")));
    EXPECT_THAT(switched, HasSubstr("search home.arpa"));
    EXPECT_TRUE(fs::exists(backup()));
    struct stat info {};
    ASSERT_EQ(::stat(resolvConf.c_str(), &info), 0);
    // The switch must keep the mode set above, whether the file is rewritten or replaced.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_THAT(
        logs,
        Contains(MatchesRegex(
            "dns: system DNS → 172\\.29\\.213\\.1 for 1 service\\(s\\) in [0-9]+\\.[0-9] s")));
    EXPECT_THAT(logs, Not(Contains(HasSubstr("not applied"))));
    EXPECT_THAT(dns->lastTiming(),
                MatchesRegex("list [0-9.]+, read [0-9.]+, set [0-9.]+ \\(1\\), flush [0-9.]+, "
                             "verify [0-9.]+"));

    dns->restore();
    EXPECT_EQ(slurp(resolvConf), kOriginal);
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_EQ(logs.back(), "dns: system DNS restored for 1 service(s)");
    // Restore reports only the set and flush steps, while apply also lists, reads and verifies.
    EXPECT_THAT(dns->lastTiming(), MatchesRegex("set [0-9.]+ \\(1\\), flush [0-9.]+"));
}

TEST_F(SystemDnsResolvConfTest, SymlinkStaysSymlinkAndItsTargetIsSwitched) {
    fs::create_directories(root / "run");
    spit(root / "run" / "stub-resolv.conf", kOriginal);
    // The target is relative to etc, and read_symlink below compares that stored text, so a link
    // rebuilt with an absolute path would fail.
    fs::create_symlink("../run/stub-resolv.conf", resolvConf);

    dns->apply(never);
    EXPECT_TRUE(fs::is_symlink(resolvConf));
    EXPECT_THAT(slurp(root / "run" / "stub-resolv.conf"), HasSubstr("nameserver 172.29.213.1"));

    dns->restore();
    EXPECT_TRUE(fs::is_symlink(resolvConf));
    EXPECT_EQ(fs::read_symlink(resolvConf), "../run/stub-resolv.conf");
    EXPECT_EQ(slurp(root / "run" / "stub-resolv.conf"), kOriginal);
}

TEST_F(SystemDnsResolvConfTest, MissingFileIsCreatedAndRemovedAgain) {
    dns->apply(never);
    EXPECT_THAT(slurp(resolvConf), HasSubstr("nameserver 172.29.213.1"));
    dns->restore();
    // An empty file left behind would not do: there was none before, so restore has to delete it.
    EXPECT_FALSE(fs::exists(resolvConf));
    EXPECT_FALSE(fs::exists(backup()));
}

// The second apply finds the tunnel address already in the file. If it took a new backup then,
// that address would be saved as the original and restore would put it back.
TEST_F(SystemDnsResolvConfTest, CrashThenRestoreIfStaleAndSecondApplyKeepsFirstBackup) {
    spit(resolvConf, kOriginal);
    dns->apply(never);
    // The daemon ends without restoring; the next run applies again before anyone restores.
    dns->apply(never);
    logs.clear();

    dns->restoreIfStale();
    EXPECT_EQ(slurp(resolvConf), kOriginal);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front(), "dns: backup from a previous session found — restoring");

    logs.clear();
    dns->restoreIfStale();  // nothing left
    EXPECT_THAT(logs, IsEmpty());
}

TEST_F(SystemDnsResolvConfTest, DisconnectWaitingStopsApply) {
    spit(resolvConf, kOriginal);
    // The answer is yes from the first question on, so apply must leave before it writes a backup
    // or logs a line.
    dns->apply([] { return true; });
    EXPECT_EQ(slurp(resolvConf), kOriginal);
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_THAT(logs, IsEmpty());

    // A disconnect that arrives once the backup is taken.
    int asked = 0;
    // The first question gets 1 > 1, false, and the second 2 > 1, true, so apply is stopped midway
    // and must leave the file with its original bytes.
    dns->apply([&] { return ++asked > 1; });
    EXPECT_EQ(slurp(resolvConf), kOriginal);
    EXPECT_THAT(logs, Contains("dns: interrupted by a disconnect"));
}

TEST_F(SystemDnsResolvConfTest, UnwritableBackupSwitchesNothing) {
    spit(resolvConf, kOriginal);
    DnsBackendOptions options;
    options.resolvConfPath = resolvConf;
    // The work directory does not exist, so the backup cannot be written. Without one there would
    // be no way back, hence apply must fail before it touches resolv.conf.
    SystemDNS elsewhere(
        {root / "no-such-dir", options, [this](const std::string& line) { logs.push_back(line); }});
    EXPECT_FALSE(elsewhere.apply(never).ok);
    EXPECT_EQ(slurp(resolvConf), kOriginal);
    EXPECT_THAT(logs, Contains("dns: backup not writable — system DNS left untouched"));
}

TEST_F(SystemDnsResolvConfTest, UnreadableBackupIsLeftByRestoreAndMovedAsideByApply) {
    spit(resolvConf, kOriginal);
    // The first is not JSON at all. The others are, but services is a list, the backend is
    // unknown, or the content is %%%; each must count as unreadable.
    for (const std::string bad : {"not json", "{\"backend\":\"resolv.conf\",\"services\":[]}",
                                  "{\"backend\":\"x\",\"services\":{}}",
                                  "{\"backend\":\"resolv.conf\",\"services\":{\"resolv.conf\":"
                                  "{\"exists\":true,\"content\":\"%%%\"}}}"}) {
        SCOPED_TRACE(bad);
        spit(backup(), bad);
        dns->restoreIfStale();
        // Restore must leave both files byte for byte as they were, since it cannot tell what to
        // put back.
        EXPECT_EQ(slurp(backup()), bad);
        EXPECT_EQ(slurp(resolvConf), kOriginal);
        EXPECT_FALSE(dns->reapply().has_value());
    }

    logs.clear();
    // The last bad backup of the loop is still in place here. Once it is moved aside, apply can
    // save the current file, which is why the restore below gives back the original.
    dns->apply(never);
    EXPECT_THAT(logs,
                Contains("dns: backup unreadable — moved aside to dns-backup.json.unreadable"));
    EXPECT_TRUE(fs::exists(workDir / SystemDNS::unreadableBackupFileName));
    EXPECT_THAT(slurp(resolvConf), HasSubstr("nameserver 172.29.213.1"));
    dns->restore();
    EXPECT_EQ(slurp(resolvConf), kOriginal);
}

TEST_F(SystemDnsResolvConfTest, FailedRestoreKeepsBackupForNextTry) {
    fs::create_directories(root / "run");
    const fs::path target = root / "run" / "resolv.conf";
    spit(target, kOriginal);
    fs::create_symlink("../run/resolv.conf", resolvConf);
    dns->apply(never);

    // Something that can be neither read nor replaced stands where the link leads.
    fs::rename(target, root / "ours.away");
    // A file cannot be renamed over a directory, so the restore fails even when the tests run as
    // root.
    fs::create_directory(target);
    dns->restore();
    EXPECT_TRUE(fs::exists(backup()));
    EXPECT_THAT(logs.back(), HasSubstr("dns: system DNS restored for 0 of 1 service(s) — backup "
                                       "kept for the next try: resolv.conf: "));

    fs::remove(target);
    // The file moved back still holds the switched content, so the retry has something of ours to
    // undo.
    fs::rename(root / "ours.away", target);
    dns->restoreIfStale();
    EXPECT_EQ(slurp(target), kOriginal);
    EXPECT_FALSE(fs::exists(backup()));
}

// The watcher looks at the directory of resolv.conf only: a file the link leads to elsewhere can
// be replaced without a change event, so restore is the first to see the network's rewrite.
TEST_F(SystemDnsResolvConfTest, RewriteThatRaisedNoEventIsKeptAtDisconnectAndAfterACrash) {
    const std::string roamed = "search cafe.example\nnameserver 10.0.0.1\n";
    const fs::path run = root / "run";
    // Each row changes the network's file in its own way; content is what must be there after the
    // restore, and nullopt means that the file must stay absent.
    const struct {
        const char* name;
        std::function<void()> rewrite;
        fs::path file;  // the network's file afterwards
        std::optional<std::string> content;
    } cases[] = {
        {"the linked file replaced",
         [&] {
             spit(run / ".new", roamed);
             fs::rename(run / ".new", run / "resolv.conf");
         },
         run / "resolv.conf", roamed},
        {"the link turned to a file of another manager",
         [&] {
             spit(run / "nm.conf", roamed);
             fs::remove(resolvConf);
             fs::create_symlink("../run/nm.conf", resolvConf);
         },
         run / "nm.conf", roamed},
        {"the linked file removed", [&] { fs::remove(run / "resolv.conf"); }, run / "resolv.conf",
         std::nullopt},
    };
    // Two ways of ending times three rewrites gives six runs, all sharing one dns object and one
    // work directory.
    for (bool crashed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (crashed ? ", after a crash" : ""));
            fs::remove_all(run);
            // Removes the link itself, not the file it leads to, so that every run starts from the
            // same layout.
            fs::remove(resolvConf);
            fs::create_directories(run);
            spit(run / "resolv.conf", kOriginal);
            fs::create_symlink("../run/resolv.conf", resolvConf);
            ASSERT_TRUE(dns->apply(never).ok);
            c.rewrite();
            logs.clear();

            if (crashed) {
                DnsBackendOptions options;
                options.resolvConfPath = resolvConf;
                // A new instance on the same work directory knows only what the backup on disk
                // tells it, as after a real crash.
                SystemDNS nextStart(
                    {workDir, options, [this](const std::string& line) { logs.push_back(line); }});
                nextStart.restoreIfStale();
            } else {
                dns->restore();
            }
            if (c.content)
                EXPECT_EQ(slurp(c.file), *c.content);
            else
                EXPECT_FALSE(fs::exists(c.file));
            // A backup left here would also spoil the next run, whose apply would keep it instead
            // of saving the fresh file.
            EXPECT_FALSE(fs::exists(backup())) << "nothing of ours is left to undo";
            EXPECT_THAT(logs, Contains("dns: resolv.conf was rewritten by the network since the "
                                       "switch — left as it is"));
        }
    }
}

// The daemon's own umask (a service manager may set 077) must not make resolv.conf unreadable to
// the programs that look names up.
TEST_F(SystemDnsResolvConfTest, CreatedFilesAreReadableByAllWhateverTheUmask) {
    // The umask belongs to the whole process, so it is put back before any check can end the test.
    // Under 077 a file created with 0666 would come out as 0600, so the mode has to be set
    // explicitly.
    const mode_t previous = ::umask(077);
    dns->apply(never);
    ::umask(previous);
    for (const fs::path& created : {resolvConf, backup()}) {
        SCOPED_TRACE(created);
        struct stat info {};
        ASSERT_EQ(::stat(created.c_str(), &info), 0);
        // The wider mask also catches stray setuid, setgid or sticky bits.
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
}

TEST_F(SystemDnsResolvConfTest, ReapplyTakesTheNetworksRewriteAsTheOriginal) {
    spit(resolvConf, kOriginal);
    // Before any apply there is nothing to renew, which is nullopt and not a result full of zeros.
    EXPECT_FALSE(dns->reapply().has_value());

    dns->apply(never);
    // The first number counts services that had to be set again: 0 while the file is as apply left
    // it, 1 after a rewrite.
    EXPECT_EQ(dns->reapply(), (DnsReapplyResult{0, 1, 1, {}}));

    // Roaming: the new network's DHCP client writes its own file.
    const std::string roamed = "search cafe.example\nnameserver 10.0.0.1\n";
    spit(resolvConf, roamed);
    EXPECT_EQ(dns->reapply(), (DnsReapplyResult{1, 1, 1, {}}));
    EXPECT_THAT(logs, Contains("dns: network change — system DNS → 172.29.213.1 for 0 new "
                               "and 1 reset service(s)"));
    // The new file is built from the network's rewrite: its search line stays and only its server
    // is replaced.
    EXPECT_THAT(slurp(resolvConf),
                AllOf(HasSubstr("nameserver 172.29.213.1\n"), HasSubstr("search cafe.example"),
                      Not(HasSubstr("10.0.0.1"))));

    // A tool that adds a server beside ours worked from our file, not from the network's.
    spit(resolvConf, "nameserver 172.29.213.1\nnameserver 8.8.8.8\n");
    // Our address is present, yet the extra server makes this a reset. The backup must not take
    // this version in, which the last check of the test proves.
    EXPECT_EQ(dns->reapply(), (DnsReapplyResult{1, 1, 1, {}}));
    EXPECT_THAT(slurp(resolvConf), Not(HasSubstr("8.8.8.8")));
    EXPECT_EQ(dns->reapply(), (DnsReapplyResult{0, 1, 1, {}}));

    // The daemon ends without restoring: the next start puts back the network it is on now, never
    // the old network's servers.
    DnsBackendOptions options;
    options.resolvConfPath = resolvConf;
    SystemDNS nextStart({workDir, options, [](const std::string&) {}});
    EXPECT_TRUE(nextStart.restoreIfStale().ok);
    EXPECT_EQ(slurp(resolvConf), roamed);
}

TEST(ResolvConfDnsBackendTest, ReadsNameserverLines) {
    char pattern[] = "/tmp/nimbra-dns-XXXXXX";
    fs::path dir = mkdtemp(pattern);
    spit(dir / "resolv.conf",
         "nameserver 1.1.1.1\n  nameserver\t::1  \n#nameserver 9.9.9.9\nnameservers 8.8.8.8\n"
         "; nameserver 7.7.7.7\nnameserver 10.0.0.2;comment\n");
    ResolvConfDnsBackend backend(dir / "resolv.conf");
    // Leading blanks and a tab are accepted and ";comment" is cut off, while commented lines and
    // the longer word nameservers are skipped. The order of the file is kept.
    EXPECT_EQ(backend.servers("resolv.conf"),
              (std::vector<std::string>{"1.1.1.1", "::1", "10.0.0.2"}));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace nimbra::daemon
