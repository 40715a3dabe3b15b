// What one client, or one user, can take from the socket server: connection slots, buffered
// request bytes, and time. Peers are real (SO_PEERCRED of connections made by children that
// switched their uid); only the rule of who may use the daemon is opened to every user.
#include "Daemon/ManualClock.hpp"
#include "Daemon/SocketServer.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using nimbra::daemon::ManualClock;
using nimbra::daemon::SocketServer;
using nlohmann::json;

namespace {

// Replies are compared as whole objects, so an extra or missing field fails a test as well.
const json limitsPong = {{"ok", true}, {"pong", true}};
const json limitsTooMany = {
    {"ok", false}, {"error", "bad_request"}, {"detail", "too many connections"}};
const json limitsTooLarge = {
    {"ok", false}, {"error", "bad_request"}, {"detail", "request too large"}};
// The newline ends a request; text sent without one stays buffered in the server as an unfinished
// line.
const std::string pingLine = "{\"cmd\":\"ping\"}\n";

// These only have to differ from each other and from root, which the tests using them run as.
// setresuid() takes plain numbers, so no accounts need to exist.
constexpr uid_t otherUid = 65534;
constexpr uid_t thirdUid = 65533;

// Waits in real time for the server's threads, which the manual clock does not drive. The
// condition is tested before the deadline, so it is evaluated at least once.
bool soon(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One end of a connection to the server, whoever made it.
class Peer {
public:
    // Takes ownership of the descriptor, which the destructor closes.
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Leaves -1 behind, so the moved-from object does not close a descriptor that now belongs to
    // another Peer.
    Peer(Peer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Loops because one call may take only part of the bytes. MSG_NOSIGNAL turns a connection
    // closed by the server into a false result instead of a SIGPIPE that would end the test
    // process.
    bool send(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The next line; nullopt when none came within the timeout or the server closed.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s) {
        // One deadline covers the whole call, so bytes that trickle in without a newline can't
        // extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Buffered text is searched before polling, because one recv() may have brought
            // several lines; what follows the newline is kept for the next call.
            if (auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::optional<json> readJson(std::chrono::milliseconds timeout = 10s) {
        auto line = readLine(timeout);
        if (!line) return std::nullopt;
        // With exceptions turned off, malformed text gives a discarded value, which then fails the
        // comparison in the test.
        return json::parse(*line, nullptr, false);
    }
    // True when the server closed the connection (sending nothing more) within the timeout.
    bool closedByPeer(std::chrono::milliseconds timeout = 5s) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char c = 0;
        // Only an orderly close makes recv() return 0. A reply not yet read returns 1 and counts
        // as still open, so read the expected replies first.
        return ::recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
    }

private:
    int fd_ = -1;
    std::string pending_;
};

// A server on an abstract socket (no file, so no file permissions between the users), on a
// manual clock. "slow" is handled once the test lets it go.
class LimitsServer {
public:
    LimitsServer() {
        // The serial separates fixtures within this process and the pid separates processes, since
        // abstract names are shared by everything in the network namespace.
        static std::atomic<int> serial{0};
        const std::string name =
            "nimbra-limits-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        address_.sun_family = AF_UNIX;
        // The first byte of sun_path stays zero, which is what marks the name as abstract.
        std::memcpy(address_.sun_path + 1, name.data(), name.size());
        // The length has to be exact, because every byte it covers belongs to an abstract name,
        // zeros included. A name of 20 bytes gives the path offset + 21.
        length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address_), length_) ||
            ::listen(listenFd_, 128))
            throw std::runtime_error("cannot listen");
        // Taken before the server exists, because a handler call may wait on it as soon as
        // connections are served.
        released_ = release_.get_future().share();
        server = SocketServer::create(
            [this](const json& request) {
                // The count is raised on entry and lowered before returning, so a value above 1
                // means that another handler call is still at work.
                if (++inside > 1) overlapped = true;
                {
                    std::lock_guard guard(handledLock);
                    handled.push_back(request.value("n", request.value("cmd", "")));
                }
                json reply = limitsPong;
                if (request.value("cmd", "") == "slow") {
                    // Set before blocking, so a test that sees it knows the handler is occupied
                    // until letSlowGo().
                    slowEntered = true;
                    released_.wait();
                    reply = {{"ok", true}};
                }
                --inside;
                return reply;
            },
            [this](const json&) { ++arrived; },
            {.clock = clock, .peerAllowed = [](const auto&) { return true; }});
        server->serve({listenFd_});
    }
    // A handler still waiting on the promise has to be let go before the server is dropped. The
    // server goes before the descriptor it listens on and before the members its callbacks use.
    ~LimitsServer() {
        letSlowGo();
        server.reset();
        ::close(listenFd_);
    }

    // Connects from the test process itself, so these connections count against the uid the test
    // runs as.
    Peer connect() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), length_) != 0)
            throw std::runtime_error("cannot connect");
        return Peer(fd);
    }

    // `count` connections made by a child running as `uid`, each sent `bytes` by it first.
    std::vector<Peer> connectAs(uid_t uid, int count, const std::string& bytes = {}) const {
        // The child hands its connected sockets back to the parent over this pair.
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        // The kernel records the peer's credentials at connect(), so a connection keeps counting
        // as the child's uid after the parent receives the descriptor and the child has exited.
        const pid_t child = ::fork();
        // Each failing step ends the child with its own nonzero code, and any of them makes the
        // parent throw below.
        if (child == 0) {
            // System calls only: the parent has threads.
            if (::syscall(SYS_setresuid, uid, uid, uid) != 0) ::_exit(1);
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0 ||
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), length_) != 0)
                    ::_exit(2);
                // The bytes go out before the descriptor is handed over, so they are already on
                // their way to the server when connectAs() returns.
                for (std::size_t done = 0; done < bytes.size();) {
                    const ssize_t n =
                        ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                    if (n <= 0) ::_exit(3);
                    done += static_cast<std::size_t>(n);
                }
                // On a stream socket a descriptor has to travel with at least one byte of ordinary
                // data; its value is ignored.
                char one = 0;
                iovec io{&one, 1};
                // Aligned because the buffer is accessed as a cmsghdr. CMSG_SPACE includes the
                // trailing padding the buffer needs, while cmsg_len below takes CMSG_LEN, which
                // leaves it out.
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
                msghdr message{};
                message.msg_iov = &io;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                cmsghdr* header = CMSG_FIRSTHDR(&message);
                header->cmsg_level = SOL_SOCKET;
                header->cmsg_type = SCM_RIGHTS;
                header->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
                if (::sendmsg(pair[1], &message, 0) != 1) ::_exit(4);
                ::close(fd);
            }
            ::_exit(0);
        }
        ::close(pair[1]);
        // With the parent's copy of the sending end closed, a child that dies early makes
        // recvmsg() return 0 instead of blocking forever.
        std::vector<Peer> peers;
        for (int i = 0; i < count; ++i) {
            char one = 0;
            iovec io{&one, 1};
            // Built anew for each message, because recvmsg() overwrites the control length with
            // what it received.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            if (::recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC) != 1) break;
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fd);
            peers.emplace_back(fd);
        }
        ::close(pair[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that failed or a descriptor that did not arrive is an error, so callers can
        // index the result up to count.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            peers.size() != static_cast<std::size_t>(count))
            throw std::runtime_error("the child as uid " + std::to_string(uid) + " failed");
        return peers;
    }

    // Every session is back at a read with its deadline set.
    bool settled(std::size_t sessions, std::size_t buffered) const {
        // The three values have to match in the same pass. Tests call this before moving the
        // clock: a session that had not set its deadline yet would count from the later time and
        // outlive the limit being tested.
        return soon([&] {
            return server->sessionCount() == sessions && server->waitingSessions() == sessions &&
                   server->bufferedBytes() == buffered;
        });
    }

    // A promise can be set only once, and both a test and the destructor may call this. The flag
    // is a plain bool, so keep the calls on one thread.
    void letSlowGo() {
        if (!slowReleased_) release_.set_value();
        slowReleased_ = true;
    }

    std::vector<std::string> handledNow() {
        std::lock_guard guard(handledLock);
        return handled;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SocketServer> server;
    // Tells the test that the "slow" request is inside the handler and not merely sent.
    std::atomic<bool> slowEntered{false};
    // Requests seen by the interrupt callback, handler calls at work, and whether two overlapped.
    std::atomic<int> arrived{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::mutex handledLock;
    std::vector<std::string> handled;  // "cmd", or "n" when the request has one

private:
    sockaddr_un address_{};
    socklen_t length_ = 0;
    int listenFd_ = -1;
    std::promise<void> release_;
    std::shared_future<void> released_;
    bool slowReleased_ = false;
};

// A macro because GTEST_SKIP() returns from the function it expands in; inside a helper function
// it would leave only the helper.
#define SKIP_UNLESS_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "connecting as other users needs root"

}  // namespace

TEST(SocketServerLimitsTest, OneUserCannotTakeEverySlot) {
    SKIP_UNLESS_ROOT();
    LimitsServer fixture;
    std::vector<Peer> root;
    for (std::size_t i = 0; i < SocketServer::maxSessionsPerUid; ++i)
        root.push_back(fixture.connect());
    // Waits until the server has registered every connection, so the next one is certain to be the
    // one over the limit.
    ASSERT_TRUE(fixture.settled(SocketServer::maxSessionsPerUid, 0));

    Peer refused = fixture.connect();
    // The refusal arrives without any request having been sent.
    EXPECT_EQ(refused.readJson(), limitsTooMany);
    EXPECT_TRUE(refused.closedByPeer());

    // Two users at their own limit fill the server: 2 x maxSessionsPerUid equals maxSessions, as
    // the settled() call below confirms.
    auto other = fixture.connectAs(otherUid, SocketServer::maxSessionsPerUid);
    ASSERT_TRUE(other.front().send(pingLine));
    EXPECT_EQ(other.front().readJson(), limitsPong) << "another user still gets in";
    ASSERT_TRUE(fixture.settled(SocketServer::maxSessions, 0));

    // This user has no other connection, so only the limit over all users can refuse it.
    auto third = fixture.connectAs(thirdUid, 1);
    EXPECT_EQ(third.front().readJson(), limitsTooMany) << "the cap over all users holds";

    root.pop_back();
    // The server notices the closed connection on its own threads, so the slot may not be free
    // right after pop_back().
    ASSERT_TRUE(soon([&] { return fixture.server->sessionCount() < SocketServer::maxSessions; }));
    third = fixture.connectAs(thirdUid, 1);
    ASSERT_TRUE(third.front().send(pingLine));
    EXPECT_EQ(third.front().readJson(), limitsPong);
}

TEST(SocketServerLimitsTest, BufferedRequestBytesStayWithinEachUsersShareAndTheBudget) {
    SKIP_UNLESS_ROOT();
    LimitsServer fixture;
    // Four unfinished lines fill one user's share exactly.
    constexpr std::size_t hogSize = SocketServer::uidBufferShare / 4;
    std::string hogBytes = "{\"cmd\":\"ping\",\"pad\":\"";
    // The padding leaves the string, the object and the line open, so the server has to keep these
    // bytes and wait for more.
    hogBytes.resize(hogSize, 'x');

    std::vector<Peer> hogs;
    for (std::size_t i = 0; i < 4; ++i) {
        hogs.push_back(fixture.connect());
        ASSERT_TRUE(hogs.back().send(hogBytes));
        // Confirms each step before the next: after the third connection, 3 sessions hold 3 x
        // hogSize bytes.
        ASSERT_TRUE(fixture.settled(i + 1, (i + 1) * hogSize));
    }

    // A request of the same user waits for room rather than failing.
    Peer waiting = fixture.connect();
    // The send succeeds although the server has no room for the bytes, because the kernel's socket
    // buffer holds them meanwhile.
    ASSERT_TRUE(waiting.send(pingLine));
    EXPECT_EQ(waiting.readLine(300ms), std::nullopt);

    // Four of these connections will fill the second user's share; the fifth sends its request
    // first, while there is still room.
    auto other = fixture.connectAs(otherUid, 5);
    ASSERT_TRUE(other.back().send(pingLine));
    EXPECT_EQ(other.back().readJson(), limitsPong) << "another user has a share of its own";
    for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(other[i].send(hogBytes));
    // Two users with four unfinished lines each hold 8 x hogSize, which is two full shares and the
    // whole budget.
    ASSERT_TRUE(soon([&] { return fixture.server->bufferedBytes() == 8 * hogSize; }));
    EXPECT_EQ(fixture.server->bufferedBytes(), SocketServer::bufferBudget);

    // A third user has its whole share unused, so only the total budget can hold this request
    // back.
    auto third = fixture.connectAs(thirdUid, 1);
    ASSERT_TRUE(third.front().send(pingLine));
    EXPECT_EQ(third.front().readLine(300ms), std::nullopt) << "the budget over all users is full";
    EXPECT_EQ(fixture.server->bufferedBytes(), SocketServer::bufferBudget);

    // An unfinished line that would pass the share is refused, and its bytes go to the waiters.
    ASSERT_TRUE(hogs.back().send("x"));
    EXPECT_EQ(hogs.back().readJson(), limitsTooLarge);
    EXPECT_TRUE(hogs.back().closedByPeer());
    EXPECT_EQ(waiting.readJson(), limitsPong);
    EXPECT_EQ(third.front().readJson(), limitsPong);
    EXPECT_LE(fixture.server->bufferedBytes(), SocketServer::bufferBudget);

    // The unfinished lines are cut at their limit and everything they held is given back.
    ASSERT_TRUE(soon([&] { return fixture.server->waitingSessions() == 10; }));
    // The ten sessions are three remaining hogs, the waiting one, five of the second user and one
    // of the third. All have to be back at a read before the clock moves, or their deadlines would
    // start too late.
    fixture.clock->advance(SocketServer::partialLimit);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(hogs[i].closedByPeer());
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(other[i].closedByPeer());
    EXPECT_TRUE(soon([&] { return fixture.server->bufferedBytes() == 0; }));
    // This connection had no unfinished line, so partialLimit did not apply to it.
    ASSERT_TRUE(waiting.send(pingLine));
    EXPECT_EQ(waiting.readJson(), limitsPong);
}

TEST(SocketServerLimitsTest, IdleAndUnfinishedConnectionsAreClosedAtTheirLimits) {
    LimitsServer fixture;
    Peer idle = fixture.connect();
    Peer active = fixture.connect();
    ASSERT_TRUE(fixture.settled(2, 0));

    // One second short of the limit, the request on the active connection restarts its idle time,
    // while the idle one keeps its old deadline.
    fixture.clock->advance(SocketServer::idleLimit - 1s);
    ASSERT_TRUE(active.send(pingLine));
    EXPECT_EQ(active.readJson(), limitsPong);
    // The active session must have set its new deadline before the clock moves again.
    ASSERT_TRUE(fixture.settled(2, 0));
    EXPECT_FALSE(idle.closedByPeer(100ms));

    // The idle connection has now reached idleLimit exactly, while the active one has been quiet
    // for 1 s.
    fixture.clock->advance(1s);
    EXPECT_TRUE(idle.closedByPeer());
    ASSERT_TRUE(fixture.settled(1, 0));

    Peer unfinished = fixture.connect();
    ASSERT_TRUE(unfinished.send("{\"cmd\":"));
    // The 7 bytes are the unfinished {"cmd": and the 3 sent later make 10.
    ASSERT_TRUE(fixture.settled(2, 7));
    fixture.clock->advance(SocketServer::partialLimit - 1s);
    EXPECT_FALSE(unfinished.closedByPeer(100ms));
    // More bytes of the same line do not restart its time.
    ASSERT_TRUE(unfinished.send("\"pi"));
    ASSERT_TRUE(fixture.settled(2, 10));
    // Adds up to partialLimit since the first bytes of the line, although the latest ones came
    // only 1 s ago.
    fixture.clock->advance(1s);
    EXPECT_TRUE(unfinished.closedByPeer());
    EXPECT_TRUE(fixture.settled(1, 0));

    ASSERT_TRUE(active.send(pingLine));
    EXPECT_EQ(active.readJson(), limitsPong) << "a connection in use is left alone";
}

TEST(SocketServerLimitsTest, TimeSpentHandlingARequestDoesNotCount) {
    LimitsServer fixture;
    Peer client = fixture.connect();
    // A line behind the slow request starts its time once that request has its reply.
    ASSERT_TRUE(client.send("{\"cmd\":\"slow\"}\n{\"cmd\":"));
    ASSERT_TRUE(soon([&] { return fixture.slowEntered.load(); }));
    // Twice the idle limit passes while the handler holds the request, so a deadline running
    // during that time would have closed the connection.
    fixture.clock->advance(2 * SocketServer::idleLimit);
    EXPECT_FALSE(client.closedByPeer(100ms));

    fixture.letSlowGo();
    EXPECT_EQ(client.readJson(), json({{"ok", true}}));
    // The 7 bytes of the second line are now waited on, and their time starts from the clock as
    // already moved.
    ASSERT_TRUE(fixture.settled(1, 7));
    fixture.clock->advance(SocketServer::partialLimit - 1s);
    // Completes the line to {"cmd":"ping"} one second before its limit, so it is answered.
    ASSERT_TRUE(client.send("\"ping\"}\n"));
    EXPECT_EQ(client.readJson(), limitsPong);
}

// Handler calls of different connections run one at a time, in the order their requests came;
// a shutdown refuses those still waiting at once and returns when the running one has ended.
TEST(SocketServerLimitsTest, HandlerCallsRunOneAtATimeInArrivalOrderUntilShutdown) {
    // Occupies the handler with "slow", then lines up count numbered requests, each on its own
    // connection. It uses EXPECT checks because a fatal assertion can't be used in a function that
    // returns a value.
    const auto queueBehindSlow = [](LimitsServer& fixture, Peer& slow, int count) {
        std::vector<Peer> waiting;
        EXPECT_TRUE(slow.send("{\"cmd\":\"slow\"}\n"));
        EXPECT_TRUE(soon([&] { return fixture.slowEntered.load(); }));
        for (int n = 1; n <= count; ++n) {
            waiting.push_back(fixture.connect());
            const std::string line = "{\"cmd\":\"ping\",\"n\":\"" + std::to_string(n) + "\"}\n";
            EXPECT_TRUE(waiting.back().send(line));
            // The slow request was counted too, so arrived is 2 once request 1 has come in.
            EXPECT_TRUE(soon([&] { return fixture.arrived == n + 1; }));
            // Past the interrupt callback, the request takes its place in line at once.
            std::this_thread::sleep_for(50ms);
        }
        return waiting;
    };
    {
        LimitsServer fixture;
        Peer slow = fixture.connect();
        auto waiting = queueBehindSlow(fixture, slow, 3);
        EXPECT_EQ(waiting[0].readLine(200ms), std::nullopt) << "handled while another ran";
        fixture.letSlowGo();
        EXPECT_EQ(slow.readJson(), json({{"ok", true}}));
        for (auto& peer : waiting) EXPECT_EQ(peer.readJson(), limitsPong);
        // The handler notes a request when it starts on it, so this list is the order in which the
        // calls ran.
        EXPECT_EQ(fixture.handledNow(), (std::vector<std::string>{"slow", "1", "2", "3"}));
        EXPECT_FALSE(fixture.overlapped);
    }
    {
        LimitsServer fixture;
        Peer slow = fixture.connect();
        auto waiting = queueBehindSlow(fixture, slow, 1);
        // Runs on another thread because shutdown() blocks until the slow call ends, and this
        // thread is the one that releases it.
        auto stopped = std::async(std::launch::async, [&] { fixture.server->shutdown(); });
        // The refusal comes while "slow" is still held, so a waiting request does not have to sit
        // out the running one.
        EXPECT_EQ(waiting[0].readJson(), json({{"ok", false}}));
        EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout)
            << "returned while a handler call ran";
        fixture.letSlowGo();
        // The call that was running when shutdown began still gets its normal reply through.
        EXPECT_EQ(slow.readJson(), json({{"ok", true}}));
        stopped.get();
        // A connection made after shutdown still gets an answer, but a refusal: the list below
        // shows that neither this request nor the waiting one reached the handler.
        Peer late = fixture.connect();
        ASSERT_TRUE(late.send(pingLine));
        EXPECT_EQ(late.readJson(), json({{"ok", false}}));
        EXPECT_EQ(fixture.handledNow(), (std::vector<std::string>{"slow"}));
    }
}
