// The daemon under many idle connections: past one user's share of its session cap it refuses
// that user's new ones, and when the system will not give it another thread it drops that
// connection and keeps serving.
#include "DaemonHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

using namespace nimbra::test;
using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const json tooMany = {{"ok", false}, {"error", "bad_request"}, {"detail", "too many connections"}};
// Half of the daemon's 64 sessions; all connections here come from one user.
constexpr int sessionShare = 32;

// A connection whose session is running: it has answered a ping.
std::unique_ptr<Client> liveSession(const fs::path& socket) {
    std::unique_ptr<Client> client;
    // A session of an earlier connection may still be ending and hold the last slot.
    const bool live = eventually([&] {
        client = std::make_unique<Client>(socket);
        return client->request({{"cmd", "ping"}}) == pong;
    });
    return live ? std::move(client) : nullptr;
}

bool writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// A pids cgroup made below the test's own (cgroup v2, or the v1 pids hierarchy) and removed
// again; empty reason when it is ready.
class PidsCgroup {
public:
    PidsCgroup() {
        std::string own;
        fs::path root;
        std::ifstream self("/proc/self/cgroup");
        const bool v2 = fs::exists("/sys/fs/cgroup/cgroup.controllers");
        for (std::string line; std::getline(self, line);) {
            if (v2 && line.rfind("0::", 0) == 0) own = line.substr(3);
            if (!v2 && line.find(":pids:") != std::string::npos)
                own = line.substr(line.find(":pids:") + 6);
        }
        root = v2 ? fs::path("/sys/fs/cgroup") : fs::path("/sys/fs/cgroup/pids");
        if (own.empty() || !fs::exists(root)) {
            reason = "no pids cgroup hierarchy here";
            return;
        }
        const fs::path parent = root / fs::path(own).relative_path();
        if (v2) {
            std::stringstream enabled;
            enabled << std::ifstream(parent / "cgroup.subtree_control").rdbuf();
            if (enabled.str().find("pids") == std::string::npos &&
                !writeFile(parent / "cgroup.subtree_control", "+pids")) {
                reason = "the pids controller cannot be enabled below " + parent.string();
                return;
            }
        }
        std::error_code ec;
        dir = parent / ("nimbra-test-" + std::to_string(::getpid()));
        if (!fs::create_directory(dir, ec) || !fs::exists(dir / "pids.max")) {
            reason = "cannot make a pids cgroup under " + parent.string();
            dir.clear();
        }
    }
    ~PidsCgroup() {
        if (!dir.empty()) ::rmdir(dir.c_str());
    }
    PidsCgroup(const PidsCgroup&) = delete;
    PidsCgroup& operator=(const PidsCgroup&) = delete;

    bool adopt(pid_t pid) { return writeFile(dir / "cgroup.procs", std::to_string(pid)); }
    int current() const {
        int count = -1;
        std::ifstream(dir / "pids.current") >> count;
        return count;
    }
    bool limit(int count) { return writeFile(dir / "pids.max", std::to_string(count)); }

    std::string reason;
    fs::path dir;
};

}  // namespace

TEST(ConnectionLimitTest, ConnectionsPastOneUsersShareAreRefusedUntilOneEnds) {
    RunningDaemon daemon;
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < sessionShare; ++i) {
        idle.push_back(liveSession(daemon.socket()));
        ASSERT_TRUE(idle.back()) << "connection " << i;
    }
    Client refused(daemon.socket());
    EXPECT_EQ(refused.readJson(), tooMany);
    EXPECT_TRUE(refused.closedByPeer());
    EXPECT_EQ(idle.front()->request({{"cmd", "ping"}}), pong) << "sessions already open go on";

    idle.pop_back();
    EXPECT_TRUE(liveSession(daemon.socket())) << "a slot is free again";
}

TEST(ConnectionLimitTest, NoThreadForASessionDropsThatConnectionOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "writing a cgroup needs root";
    PidsCgroup cgroup;
    if (!cgroup.reason.empty()) GTEST_SKIP() << cgroup.reason;
    RunningDaemon daemon;
    ASSERT_TRUE(cgroup.adopt(daemon.process->pid()));
    // Room for a few sessions beyond the threads the daemon has now, far below the share.
    ASSERT_TRUE(cgroup.limit(cgroup.current() + 8));

    std::vector<std::unique_ptr<Client>> idle;
    int dropped = 0;
    for (int i = 0; i < 20; ++i) {
        auto client = std::make_unique<Client>(daemon.socket());
        if (client->request({{"cmd", "ping"}}) == pong)
            idle.push_back(std::move(client));
        else
            ++dropped;
    }
    EXPECT_GT(dropped, 0) << "the limit never bit";
    EXPECT_FALSE(idle.empty());
    EXPECT_EQ(daemon.process->waitExit(0ms), std::nullopt) << "the daemon ended";

    idle.clear();
    EXPECT_TRUE(liveSession(daemon.socket())) << "the daemon serves again";
    EXPECT_THAT(readFile(daemon.workDir() / "daemon.log"),
                HasSubstr("cannot start a session thread: Resource temporarily unavailable — "
                          "connection closed\n"));
}
