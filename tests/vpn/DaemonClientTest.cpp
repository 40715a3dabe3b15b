/*
 * Tests the client that talks to the daemon over a Unix socket: one line of JSON out, one line
 * with a JSON object back, within a time limit. A typical test starts a scripted daemon in a
 * temporary folder, sends one request through the ask helper and checks the reply or the error's
 * kind and text. The script writes to the connection itself, so it decides whether bytes arrive
 * split, late, in excess or not at all. Other tests do without the daemon, to reach failures
 * before or at connect.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoroTask>
#include <QTemporaryDir>

#include "App/Core/Blocking.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "ConfigTestSupport.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/ScriptedDaemon.hpp"

namespace nimbra::vpn {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ErrorKind = DaemonClient::ClientError::Kind;

using nimbra::test::boundUnixSocket;

// The stand-in daemon on a socket in a folder of its own.
class ScriptedServer {
public:
    explicit ScriptedServer(nimbra::test::ScriptedDaemon::Script script)
        : daemon_(dir_.filePath("d.sock").toStdString(), std::move(script)) {}
    const std::string& path() const { return daemon_.path(); }
    std::vector<std::string> requests() { return daemon_.requests(); }

private:
    // Declared before the daemon, whose socket path lies inside it: the folder must exist first
    // and be removed last.
    QTemporaryDir dir_;
    nimbra::test::ScriptedDaemon daemon_;
};

void writeAll(int fd, const std::string& bytes) {
    nimbra::test::writeAllTo(fd, bytes);
}

// Makes a new client for the call and blocks until the reply or the error is there, with the event
// loop running meanwhile. The timeout is in seconds.
DaemonClient::Result ask(const std::string& path, const Json& request, double timeout = 2.0) {
    nimbra::test::ensureApp();
    DaemonClient client(path);
    return QCoro::waitFor(client.send(request, timeout));
}

TEST(DaemonClient, SendsOneCompactLineAndReturnsTheFirstReplyLine) {
    ScriptedServer server([](int fd, const std::string&) {
        // Split over several writes, followed by bytes that belong to no reply.
        writeAll(fd, "{\"ok\":");
        // The pauses make it likely that the pieces arrive in separate reads, so the client has to
        // gather them until the line feed.
        std::this_thread::sleep_for(30ms);
        writeAll(fd, " true, \"daemon_version\": \"0.1.18\"}");
        std::this_thread::sleep_for(30ms);
        writeAll(fd, "\n{\"ok\": false}\ntrailing");
    });
    const auto result = ask(server.path(), Json{{"cmd", "status"}});
    ASSERT_TRUE(result.delivered()) << result.error->description();
    // The second line says false, so equality here shows that only the first line was used.
    EXPECT_EQ(result.reply, (Json{{"ok", true}, {"daemon_version", "0.1.18"}}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(Json::parse(server.requests()[0]), (Json{{"cmd", "status"}}));
    // Neither the key nor the value has a space, so one found here could only come from a writer
    // that pads its output.
    EXPECT_EQ(server.requests()[0].find(' '), std::string::npos);
}

TEST(DaemonClient, MissingSocketFileFailsAtOnceWhateverTheTimeout) {
    QTemporaryDir dir;
    const auto started = std::chrono::steady_clock::now();
    const auto result = ask(dir.filePath("none.sock").toStdString(), Json{{"cmd", "ping"}}, 30.0);
    ASSERT_FALSE(result.delivered());
    EXPECT_EQ(result.error->kind, ErrorKind::notInstalled);
    EXPECT_EQ(result.error->description(), "notInstalled");
    // 5 s is well under the 30 s limit, so passing shows that the timeout was not waited out, with
    // room left for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(DaemonClient, SocketFileWithoutListenerIsUnreachableAtConnect) {
    QTemporaryDir dir;
    // Binding creates the socket file, and closing the descriptor leaves the file behind with
    // nobody listening. Connect is then refused, which is a different failure from a missing file.
    const std::string path = dir.filePath("dead.sock").toStdString();
    ::close(boundUnixSocket(path));
    const auto result = ask(path, Json{{"cmd", "ping"}});
    ASSERT_FALSE(result.delivered());
    EXPECT_EQ(result.error->kind, ErrorKind::unreachable);
    EXPECT_EQ(result.error->text, "connect: Connection refused");
    EXPECT_EQ(result.error->description(), "unreachable(\"connect: Connection refused\")");
}

TEST(DaemonClient, PathTooLongForTheAddressIsRefusedBeforeConnecting) {
    QTemporaryDir dir;
    // A Unix socket address holds 108 bytes of path on Linux and 104 on macOS, so 120 fits
    // neither. The file is really created, so that its absence cannot be the reason for the
    // failure.
    std::filesystem::path deep = dir.path().toStdString();
    while (deep.string().size() < 120) deep /= "nested-directory";
    std::filesystem::create_directories(deep.parent_path());
    ::close(::creat(deep.c_str(), 0600));
    const auto result = ask(deep.string(), Json{{"cmd", "ping"}});
    ASSERT_FALSE(result.delivered());
    EXPECT_EQ(result.error->text, "connect: File name too long");
}

TEST(DaemonClient, SilentDaemonTimesOutInRead) {
    ScriptedServer server([](int, const std::string&) { std::this_thread::sleep_for(1500ms); });
    const auto started = std::chrono::steady_clock::now();
    const auto result = ask(server.path(), Json{{"cmd", "status"}}, 0.3);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.delivered());
    EXPECT_EQ(result.error->kind, ErrorKind::unreachable);
    EXPECT_THAT(result.error->text, StartsWith("read: "));
    // The lower bound leaves some slack under the 300 ms limit. The upper one stays below the
    // script's 1500 ms, so the end must come from the timeout and not from the script finishing.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1400ms);
}

TEST(DaemonClient, AWaitForTheSocketLastsAtLeastTheTimeoutAndNeverNothing) {
    // Seconds are rounded up to whole milliseconds with a floor of 1, since a limit of 0 would not
    // wait at all: 0.0004 s gives 1 ms and 0.0011 s gives 2. 0.29 has no exact binary form, yet it
    // must give 290 and not 291.
    const std::vector<std::pair<double, std::chrono::milliseconds>> cases = {
        {1e-9, 1ms},   {0.0004, 1ms}, {0.0005, 1ms}, {0.001, 1ms},
        {0.0011, 2ms}, {0.29, 290ms}, {0.3, 300ms},  {2.0, 2000ms},
    };
    for (const auto& [timeout, limit] : cases) {
        EXPECT_EQ(DaemonClient::waitLimit(timeout), limit) << timeout;
    }
}

TEST(DaemonClient, RepliesThatAreNotOneJsonObjectLineAreBadResponses) {
    // A complete object without its line feed is refused, because nothing shows that the line had
    // ended. An empty first line is refused even with a good object after it, because the first
    // line is the reply.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"array", "[1,2]\n"},
        {"bare number", "42\n"},
        {"invalid JSON", "{\"ok\": tru\n"},
        {"closed after a partial line", "{\"ok\": true}"},
        {"closed with nothing sent", ""},
        {"empty line", "\n{\"ok\": true}\n"},
    };
    for (const auto& [why, bytes] : cases) {
        ScriptedServer server([reply = bytes](int fd, const std::string&) { writeAll(fd, reply); });
        const auto result = ask(server.path(), Json{{"cmd", "status"}});
        ASSERT_FALSE(result.delivered()) << why;
        EXPECT_EQ(result.error->kind, ErrorKind::badResponse) << why;
        EXPECT_EQ(result.error->description(), "badResponse") << why;
    }
}

TEST(DaemonClient, ReplySizeCapIsEightMebibytes) {
    constexpr std::size_t cap = DaemonClient::maxReplyBytes;
    // Exactly at the cap with its line feed: accepted.
    const std::string prefix = "{\"p\":\"";
    const std::string suffix = "\"}\n";
    // The cap counts the whole line with its line feed. The prefix takes 6 bytes and the suffix 3,
    // so the filler is cap - 9.
    const std::string atCap =
        prefix + std::string(cap - prefix.size() - suffix.size(), 'a') + suffix;
    ASSERT_EQ(atCap.size(), cap);
    {
        ScriptedServer server([&](int fd, const std::string&) { writeAll(fd, atCap); });
        const auto result = ask(server.path(), Json{{"cmd", "log"}}, 5.0);
        ASSERT_TRUE(result.delivered()) << result.error->description();
        EXPECT_EQ(result.reply["p"].get<std::string>().size(), cap - prefix.size() - suffix.size());
    }
    // One byte more, even with the line feed in the same read: refused.
    const std::string overCap =
        prefix + std::string(cap - prefix.size() - suffix.size() + 1, 'a') + suffix;
    {
        ScriptedServer server([&](int fd, const std::string&) { writeAll(fd, overCap); });
        const auto result = ask(server.path(), Json{{"cmd", "log"}}, 5.0);
        ASSERT_FALSE(result.delivered());
        EXPECT_EQ(result.error->kind, ErrorKind::badResponse);
    }
}

TEST(DaemonClient, RequestThatCannotBeWrittenAsJsonFailsWithTheWritersError) {
    ScriptedServer server([](int fd, const std::string&) { writeAll(fd, "{\"ok\":true}\n"); });
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so the JSON writer refuses them and
    // nothing is sent to the daemon.
    const auto result = ask(server.path(), Json{{"cmd", std::string("\xff\xfe")}});
    ASSERT_FALSE(result.delivered());
    EXPECT_EQ(result.error->kind, ErrorKind::unwritable);
    EXPECT_THAT(result.error->description(), HasSubstr("UTF-8"));
    EXPECT_TRUE(server.requests().empty());
}

// The status monitor asks every 2 s: an exchange that went through a pool thread woke two
// threads for each. With every pool thread held, the reply still comes.
TEST(DaemonClient, ExchangeNeedsNoPoolThread) {
    ScriptedServer server([](int fd, const std::string&) { writeAll(fd, "{\"ok\":true}\n"); });
    nimbra::test::ensureApp();
    auto& pool = core::blockingPool();
    std::counting_semaphore<1024> release(0);
    std::binary_semaphore answered(0);
    std::atomic<bool> released{false};
    // Holds the pool's threads with tasks that block until they are given a permit.
    for (int i = 0; i < pool.maxThreadCount(); ++i) pool.start([&] { release.acquire(); });
    // Should the exchange wait for the pool after all, the pool is freed in time to end the test.
    std::thread freer([&] {
        // An answer within 3 s ends this thread and leaves the release to the test. Otherwise the
        // flag is set before the permits are given, so a reply that had to wait for the pool finds
        // it set.
        if (answered.try_acquire_for(3s)) return;
        released = true;
        release.release(64);
    });
    DaemonClient client(server.path());
    const auto result = QCoro::waitFor(client.send(Json{{"cmd", "status"}}, 5.0));
    // Read before the freer is told of the answer, so it records whether the pool was still held
    // when the reply came.
    const bool beforeRelease = !released;
    answered.release();
    freer.join();
    if (beforeRelease) release.release(64);
    // The pool's tasks refer to the semaphore on this stack, so they must end before the test
    // returns. The assertions come after this point because a failing ASSERT leaves the function
    // at once.
    pool.waitForDone();
    ASSERT_TRUE(result.delivered()) << result.error->description();
    EXPECT_TRUE(beforeRelease);
}

// A request longer than the socket's buffer (an engine configuration) waits for room and arrives
// whole.
TEST(DaemonClient, RequestLongerThanTheSocketBufferArrivesWhole) {
    ScriptedServer server([](int fd, const std::string&) { writeAll(fd, "{\"ok\":true}\n"); });
    // 512 KiB is more than a Unix socket buffers by default on Linux or macOS, so the client has
    // to send the line in parts.
    const std::string big(512 * 1024, 'x');
    const auto result = ask(server.path(), Json{{"cmd", "connect"}, {"config", big}}, 5.0);
    ASSERT_TRUE(result.delivered()) << result.error->description();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(Json::parse(server.requests()[0])["config"].get<std::string>().size(), big.size());
}

}  // namespace
}  // namespace nimbra::vpn
