/*
 * Checks the client side of the daemon's line protocol against a small Unix socket server run on a
 * thread. exchange sends one JSON line and reads one back, Connection does so repeatedly over a
 * single socket, and failures come back as an ExchangeError kind with a text. Tests join the
 * server thread before reading anything it wrote, which makes those reads well ordered without a
 * lock.
 */
#include "Shared/Base/DaemonExchange.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace nimbra::protocol {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = ExchangeError::Kind;

// A listening socket in a private directory; `serve` runs once per accepted connection.
class OneShotServer {
public:
    using Serve = std::function<void(int fd)>;

    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns. The thread takes a single connection and gives up if none
    // arrives within two seconds.
    explicit OneShotServer(Serve serve) {
        // mkdtemp writes the final name over the X characters, so it needs a buffer it may change.
        std::string tmpl = (fs::temp_directory_path() / "nimbra-exchange-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and the last byte is left out of the copy, so the path stays
        // terminated.
        std::strncpy(address.sun_path, path().c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0)
            throw std::runtime_error("listen");
        thread_ = std::thread([this, serve = std::move(serve)] {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return;
            accepted_ = true;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            serve(fd);
            ::close(fd);
        });
    }
    ~OneShotServer() {
        // The thread still uses the listener, so it has to end before the descriptor is closed.
        thread_.join();
        ::close(listener_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string path() const { return (dir_ / "d.sock").string(); }
    void join() {
        // A finished, empty thread takes the joined one's place, because the destructor joins
        // again and joining a thread twice throws.
        thread_.join(), thread_ = std::thread([] {});
    }
    bool accepted() const { return accepted_; }

private:
    fs::path dir_;
    int listener_ = -1;
    bool accepted_ = false;
    std::thread thread_;
};

// Reads byte by byte so that nothing of a following request is swallowed, which matters when one
// connection carries several. The newline is dropped, and a closed peer ends the line early.
std::string readRequestLine(int fd) {
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
    return line;
}

// MSG_NOSIGNAL turns a write to a closed peer into an ignored error instead of a SIGPIPE that
// would end the test process.
void writeText(int fd, const std::string& text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

TEST(DaemonExchange, OneCompactRequestLineAndItsReplyObject) {
    std::string seen;
    OneShotServer server([&](int fd) {
        seen = readRequestLine(fd);
        writeText(fd, "{\"ok\":true,\"pong\":true}\n{\"ok\":false}\n");
    });
    // Two lines are waiting in the server's answer, and the first alone is the reply.
    const auto result = exchange({{key::cmd, cmd::ping}}, server.path(), 2.0);
    server.join();
    ASSERT_TRUE(result.delivered()) << result.error->description();
    EXPECT_EQ(result.reply, (json{{"ok", true}, {"pong", true}}));
    EXPECT_EQ(seen, "{\"cmd\":\"ping\"}");
}

TEST(DaemonExchange, NoSocketFileIsNotInstalled) {
    const auto result = exchange({{key::cmd, cmd::ping}}, "/nonexistent/nimbra/d.sock", 30.0);
    ASSERT_FALSE(result.delivered());
    EXPECT_EQ(result.error->kind, Kind::notInstalled);
    EXPECT_EQ(result.error->description(), "notInstalled");
}

TEST(DaemonExchange, UnwritableRequestNeverConnects) {
    OneShotServer server([](int) {});
    // The byte 0xff is not valid UTF-8, so the request cannot be written as JSON.
    const auto result = exchange({{key::cmd, std::string("\xff")}}, server.path(), 0.3);
    // Nobody connects, so this waits out the server's two seconds; after that accepted() can no
    // longer change.
    server.join();
    ASSERT_FALSE(result.delivered());
    EXPECT_EQ(result.error->kind, Kind::unwritable);
    EXPECT_FALSE(server.accepted());
}

TEST(DaemonExchange, ARefusedPeerStillReadsTheRefusal) {
    // The daemon answers a refused peer before reading anything and closes at once.
    OneShotServer server([](int fd) { writeText(fd, "{\"error\":\"forbidden\",\"ok\":false}\n"); });
    // The server may have closed before the request is written, so a failed write must not hide
    // the reply already waiting.
    const auto result = exchange({{key::cmd, cmd::ping}}, server.path(), 2.0);
    server.join();
    ASSERT_TRUE(result.delivered()) << result.error->description();
    EXPECT_EQ(result.reply, failureReply(Failure::forbidden));
}

TEST(DaemonExchange, SilentDaemonTimesOutInRead) {
    // The request is taken but the answer is held for 800 ms, so the 0.2 s limit runs out while
    // reading, not while connecting.
    OneShotServer server([](int fd) {
        readRequestLine(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    });
    const auto result = exchange({{key::cmd, cmd::status}}, server.path(), 0.2);
    server.join();
    ASSERT_FALSE(result.delivered());
    EXPECT_EQ(result.error->kind, Kind::unreachable);
    EXPECT_EQ(result.error->text.rfind("read: ", 0), 0u) << result.error->text;
}

TEST(DaemonConnection, RepliesOfOneConnectionArriveInOrder) {
    OneShotServer server([](int fd) {
        for (int i = 0; i < 3; ++i) {
            readRequestLine(fd);
            writeText(fd, "{\"n\":" + std::to_string(i) + "}\n");
        }
    });
    Connection connection(server.path(), 2.0);
    ASSERT_TRUE(connection.connected());
    // The server accepts one connection, so a client that reconnected between requests would get
    // no further numbers.
    for (int i = 0; i < 3; ++i) {
        const auto result = connection.request({{key::cmd, cmd::ping}});
        ASSERT_TRUE(result.delivered()) << result.error->description();
        EXPECT_EQ(result.reply["n"], i);
    }
}

TEST(DaemonProtocol, FailureCodesKeepTheirWireStrings) {
    const std::pair<Failure, const char*> codes[] = {
        {Failure::badRequest, "bad_request"},
        {Failure::cancelled, "cancelled"},
        {Failure::singboxMissing, "singbox_missing"},
        {Failure::configWriteFailed, "config_write_failed"},
        {Failure::badConfig, "bad_config"},
        {Failure::killSwitchFailed, "killswitch_failed"},
        {Failure::killSwitchNoServers, "killswitch_no_servers"},
        {Failure::startFailed, "start_failed"},
        {Failure::forbidden, "forbidden"},
    };
    for (const auto& [failure, wire] : codes) {
        EXPECT_EQ(wireName(failure), wire);
        EXPECT_EQ(failureFromWire(wire), failure);
    }
    // A string outside the table gives no value instead of being mapped to some default failure.
    EXPECT_EQ(failureFromWire("daemon_unreachable"), std::nullopt);
    EXPECT_EQ(failureReply(Failure::badRequest, "x"),
              (json{{"ok", false}, {"error", "bad_request"}, {"detail", "x"}}));
}

}  // namespace
}  // namespace nimbra::protocol
