// System DNS at its real default path, /etc/resolv.conf, inside private mount namespaces where
// that path is a temporary file or directory of the test's own. Every step runs in a child of its
// own, so a step that ends without restoring is a daemon that crashed.
#include "Daemon/SystemDNS.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

namespace nimbra::daemon {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kNoNamespace = 77;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const std::string kOriginal = "# from DHCP\nsearch lan\nnameserver 192.168.7.1\noptions ndots:2";

class SystemDnsNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
        char pattern[] = "/tmp/nimbra-dns-ns-XXXXXX";
        root = mkdtemp(pattern);
        workDir = root / "work";
        fs::create_directories(workDir);
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }

    // Runs `step` in a child whose `mountPoint` shows `source`; nothing of the host is changed.
    void inNamespace(const fs::path& source, const fs::path& mountPoint,
                     const std::function<void(SystemDNS&)>& step) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Any failure before the bind mount is in place must end the child untouched.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(kNoNamespace);
            DnsBackendOptions options = defaultDnsBackendOptions();
            options.openBus = [] { return nullptr; };  // never the host's resolved
            SystemDNS dns({workDir, options, [](const std::string&) {}});
            step(dns);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == kNoNamespace)
            GTEST_SKIP() << "a private mount namespace cannot be made here";
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    fs::path root, workDir;
};

TEST_F(SystemDnsNamespaceTest, BindMountedResolvConfIsSwitchedAndRestoredAlsoAfterACrash) {
    const fs::path file = root / "resolv.conf";
    std::ofstream(file, std::ios::binary) << kOriginal;
    const fs::path etcResolvConf = "/etc/resolv.conf";
    auto apply = [](SystemDNS& dns) { dns.apply([] { return false; }); };

    inNamespace(file, etcResolvConf, apply);
    if (IsSkipped()) return;
    std::string switched = slurp(file);
    EXPECT_THAT(switched, HasSubstr("\nnameserver 172.29.213.1\n"));
    EXPECT_THAT(switched, Not(HasSubstr("192.168.7.1")));
    EXPECT_TRUE(fs::exists(workDir / SystemDNS::backupFileName));

    inNamespace(file, etcResolvConf, [](SystemDNS& dns) { dns.restore(); });
    EXPECT_EQ(slurp(file), kOriginal);
    EXPECT_FALSE(fs::exists(workDir / SystemDNS::backupFileName));

    // The daemon dies after switching; the next one repairs at start-up.
    inNamespace(file, etcResolvConf, apply);
    EXPECT_THAT(slurp(file), HasSubstr("nameserver 172.29.213.1"));
    inNamespace(file, etcResolvConf, [](SystemDNS& dns) { dns.restoreIfStale(); });
    EXPECT_EQ(slurp(file), kOriginal);
    EXPECT_FALSE(fs::exists(workDir / SystemDNS::backupFileName));
}

TEST_F(SystemDnsNamespaceTest, SymlinkedResolvConfStaysASymlink) {
    // The namespace's /etc is this directory; its resolv.conf links to a file elsewhere in it.
    const fs::path etc = root / "etc";
    fs::create_directories(etc / "stub");
    std::ofstream(etc / "stub" / "resolv.conf", std::ios::binary) << kOriginal;
    fs::create_symlink("/etc/stub/resolv.conf", etc / "resolv.conf");

    inNamespace(etc, "/etc", [](SystemDNS& dns) { dns.apply([] { return false; }); });
    if (IsSkipped()) return;
    EXPECT_TRUE(fs::is_symlink(etc / "resolv.conf"));
    EXPECT_THAT(slurp(etc / "stub" / "resolv.conf"), HasSubstr("nameserver 172.29.213.1"));

    inNamespace(etc, "/etc", [](SystemDNS& dns) { dns.restoreIfStale(); });
    EXPECT_TRUE(fs::is_symlink(etc / "resolv.conf"));
    EXPECT_EQ(fs::read_symlink(etc / "resolv.conf"), "/etc/stub/resolv.conf");
    EXPECT_EQ(slurp(etc / "stub" / "resolv.conf"), kOriginal);
}

}  // namespace
}  // namespace nimbra::daemon
