// The pages' proxy forwarder on real loopback sockets: CONNECT and absolute-form requests,
// direct or through an upstream proxy that wants credentials, chosen per connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include "App/UI/WebSheets/ProxyForwarder.hpp"
#include "App/UI/WebSheets/WebEnvironment.hpp"
#include "App/VPN/ServiceTunnelRoute.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::web {
namespace {

using test::ensureApp;
using test::pumpUntil;

// An origin server: records each request head and answers "hello" and closes.
class OriginServer {
public:
    OriginServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    buffer[s] += s->readAll();
                    if (!buffer[s].contains("\r\n\r\n")) return;
                    heads.push_back(buffer[s]);
                    s->write(
                        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                    s->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }

    QTcpServer server;
    std::map<QTcpSocket*, QByteArray> buffer;
    std::vector<QByteArray> heads;
};

// An upstream HTTP proxy that wants Basic credentials and tunnels CONNECT to loopback.
class UpstreamProxy {
public:
    UpstreamProxy() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* client = server.nextPendingConnection()) {
                QObject::connect(client, &QTcpSocket::readyRead, client, [this, client] {
                    if (tunnels.contains(client)) {
                        tunnels[client]->write(client->readAll());
                        return;
                    }
                    const QByteArray head = client->readAll();
                    requests.push_back(head);
                    if (!head.contains("Proxy-Authorization: Basic " +
                                       QByteArray("user:secret").toBase64())) {
                        client->write("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
                        client->disconnectFromHost();
                        return;
                    }
                    const QByteArray target = head.split(' ').value(1);
                    auto* out = new QTcpSocket(client);
                    tunnels[client] = out;
                    QObject::connect(out, &QTcpSocket::connected, client, [client] {
                        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                    });
                    QObject::connect(out, &QTcpSocket::readyRead, client,
                                     [client, out] { client->write(out->readAll()); });
                    QObject::connect(out, &QTcpSocket::disconnected, client,
                                     [client] { client->disconnectFromHost(); });
                    out->connectToHost(QStringLiteral("127.0.0.1"),
                                       target.mid(target.lastIndexOf(':') + 1).toUShort());
                });
            }
        });
    }
    net::LocalProxy proxy(const char* password = "secret") const {
        return {server.serverPort(), QStringLiteral("user"), QLatin1String(password)};
    }

    QTcpServer server;
    std::map<QTcpSocket*, QTcpSocket*> tunnels;
    std::vector<QByteArray> requests;
};

// Sends `request` to the forwarder (and, after a 200 to a CONNECT, `then`); everything received
// until the forwarder closes.
QByteArray exchange(quint16 port, const QByteArray& request, const QByteArray& then = {}) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    QByteArray received;
    bool sentThen = then.isEmpty();
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        received += socket.readAll();
        if (!sentThen && received.contains("\r\n\r\n")) {
            sentThen = true;
            socket.write(then);
        }
    });
    socket.write(request);
    pumpUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    return received;
}

class ProxyForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        ASSERT_TRUE(forwarder.listen());
    }
    QByteArray origin() const { return "127.0.0.1:" + QByteArray::number(server.port()); }

    // Before the servers: their sockets need the application's event dispatcher.
    bool appReady_ = (ensureApp(), true);
    OriginServer server;
    UpstreamProxy upstreamProxy;
    std::optional<net::LocalProxy> upstream;
    ProxyForwarder forwarder{[this] { return upstream; }};
};

TEST_F(ProxyForwarderTest, DirectConnectAndAbsoluteForm) {
    const QByteArray tunnelled = exchange(
        forwarder.port(), "CONNECT " + origin() + " HTTP/1.1\r\nHost: " + origin() + "\r\n\r\n",
        "GET /inside HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(tunnelled.startsWith("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK"))
        << tunnelled.toStdString();
    EXPECT_TRUE(tunnelled.endsWith("hello"));

    const QByteArray plain =
        exchange(forwarder.port(),
                 "GET http://" + origin() + "/page?a=1%2B2 HTTP/1.1\r\nHost: " + origin() +
                     "\r\nProxy-Connection: keep-alive\r\nProxy-Authorization: Basic eA==\r\n\r\n");
    EXPECT_TRUE(plain.endsWith("hello")) << plain.toStdString();
    ASSERT_EQ(server.heads.size(), 2u);
    EXPECT_TRUE(server.heads[0].startsWith("GET /inside HTTP/1.1"));
    // Origin form, one exchange, and nothing meant for the proxy passed on.
    EXPECT_TRUE(server.heads[1].startsWith("GET /page?a=1%2B2 HTTP/1.1\r\n"))
        << server.heads[1].toStdString();
    EXPECT_TRUE(server.heads[1].contains("Connection: close\r\n"));
    EXPECT_FALSE(server.heads[1].contains("Proxy-"));
    EXPECT_TRUE(upstreamProxy.requests.empty());
}

TEST_F(ProxyForwarderTest, ThroughTheUpstreamWithItsCredentialsChosenPerConnection) {
    upstream = upstreamProxy.proxy();
    const QByteArray viaTunnel =
        exchange(forwarder.port(), "CONNECT " + origin() + " HTTP/1.1\r\n\r\n",
                 "GET /tunnelled HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(viaTunnel.endsWith("hello")) << viaTunnel.toStdString();
    const QByteArray plain =
        exchange(forwarder.port(), "GET http://" + origin() + "/plain HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(plain.endsWith("hello")) << plain.toStdString();
    ASSERT_EQ(upstreamProxy.requests.size(), 2u);
    EXPECT_TRUE(upstreamProxy.requests[0].startsWith("CONNECT " + origin() + " HTTP/1.1\r\n"));
    EXPECT_TRUE(upstreamProxy.requests[1].startsWith("CONNECT " + origin() + " HTTP/1.1\r\n"));

    // The next connection goes direct again.
    upstream.reset();
    EXPECT_TRUE(exchange(forwarder.port(), "GET http://" + origin() + "/direct HTTP/1.1\r\n\r\n")
                    .endsWith("hello"));
    EXPECT_EQ(upstreamProxy.requests.size(), 2u);
    EXPECT_EQ(server.heads.size(), 3u);
}

TEST_F(ProxyForwarderTest, InternationalNamesReachTheUpstreamInAsciiForm) {
    upstream = upstreamProxy.proxy();
    const QByteArray port = QByteArray::number(server.port());
    const QByteArray unicodeName = QStringLiteral(u"b\u00fccher.de").toUtf8();
    // The upstream fake tunnels any name to loopback at the port given.
    EXPECT_TRUE(exchange(forwarder.port(),
                         "CONNECT " + unicodeName + ':' + port + " HTTP/1.1\r\n\r\n",
                         "GET / HTTP/1.1\r\n\r\n")
                    .endsWith("hello"));
    EXPECT_TRUE(
        exchange(forwarder.port(), "GET http://" + unicodeName + ':' + port + "/x HTTP/1.1\r\n\r\n")
            .endsWith("hello"));
    ASSERT_EQ(upstreamProxy.requests.size(), 2u);
    for (const QByteArray& request : upstreamProxy.requests) {
        EXPECT_TRUE(request.startsWith("CONNECT xn--bcher-kva.de:" + port + " HTTP/1.1\r\n"))
            << request.toStdString();
        EXPECT_TRUE(request.contains("Host: xn--bcher-kva.de:" + port + "\r\n"));
    }
}

TEST_F(ProxyForwarderTest, FailuresAnswerWithAnError) {
    upstream = upstreamProxy.proxy("wrong");
    EXPECT_TRUE(exchange(forwarder.port(), "CONNECT " + origin() + " HTTP/1.1\r\n\r\n")
                    .startsWith("HTTP/1.1 502 "));
    upstream.reset();
    for (const QByteArray& bad :
         {QByteArray("GET /relative HTTP/1.1\r\n\r\n"),
          QByteArray("GET file:///etc/passwd HTTP/1.1\r\n\r\n"),
          QByteArray("CONNECT nohost HTTP/1.1\r\n\r\n"), QByteArray("nonsense\r\n\r\n")}) {
        EXPECT_TRUE(exchange(forwarder.port(), bad).startsWith("HTTP/1.1 400 "))
            << bad.toStdString();
    }
    // Nothing listens there.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 deadPort = closed.serverPort();
    closed.close();
    EXPECT_TRUE(exchange(forwarder.port(),
                         "CONNECT 127.0.0.1:" + QByteArray::number(deadPort) + " HTTP/1.1\r\n\r\n")
                    .startsWith("HTTP/1.1 502 "));
    EXPECT_TRUE(server.heads.empty());
}

TEST_F(ProxyForwarderTest, SlowHeadsSilentUpstreamsAndTooManyConnectionsAreCut) {
    using namespace std::chrono_literals;
    ProxyForwarder::Limits quick;
    quick.headTimeout = 50ms;
    quick.connectTimeout = 50ms;
    std::optional<net::LocalProxy> via;
    ProxyForwarder limited([&] { return via; }, quick);
    ASSERT_TRUE(limited.listen());
    EXPECT_TRUE(exchange(limited.port(), "GET http://" + origin() + "/ HTTP/1.1\r\nHost: x\r\n")
                    .startsWith("HTTP/1.1 408 "));
    // An upstream that takes the connection and never answers it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    via = net::LocalProxy{silent.serverPort(), {}, {}};
    EXPECT_TRUE(exchange(limited.port(), "CONNECT " + origin() + " HTTP/1.1\r\n\r\n")
                    .startsWith("HTTP/1.1 504 "));
    EXPECT_TRUE(server.heads.empty());

    ProxyForwarder::Limits few;
    few.maxConnections = 2;
    ProxyForwarder capped([] { return std::optional<net::LocalProxy>(); }, few);
    ASSERT_TRUE(capped.listen());
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QStringLiteral("127.0.0.1"), capped.port());
        idle.back()->write("GET http://");
    }
    ASSERT_TRUE(pumpUntil([&] { return capped.liveConnections() == 2; }));
    const QByteArray request = "GET http://" + origin() + "/ HTTP/1.1\r\n\r\n";
    EXPECT_TRUE(exchange(capped.port(), request).startsWith("HTTP/1.1 503 "));
    idle[0]->disconnectFromHost();
    ASSERT_TRUE(pumpUntil([&] { return capped.liveConnections() == 1; }));
    EXPECT_TRUE(exchange(capped.port(), request).endsWith("hello"));
}

sockaddr_in loopbackAt(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A client on a bare socket, for what QTcpSocket does not do: shut only its sending side, and
// push without a buffer of its own.
class RawClient {
public:
    // A connection a RawListener took in.
    struct Taken {
        int fd;
    };

    explicit RawClient(Taken taken) : fd(taken.fd), connected(true) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    explicit RawClient(quint16 port, int receiveBuffer = 0)
        : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        // The window it offers, and segments small enough that the forwarder's buffer toward it
        // stays small: a client that reads nothing soon holds the forwarder back.
        if (receiveBuffer > 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
            const int segment = 1024;
            ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }
        const sockaddr_in to = loopbackAt(port);
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // What the socket takes of `data` now.
    qint64 send(const QByteArray& data) {
        return std::max<ssize_t>(
            ::send(fd, data.constData(), static_cast<size_t>(data.size()), MSG_NOSIGNAL), 0);
    }
    void close() {
        if (fd >= 0) ::close(std::exchange(fd, -1));
    }
    // Reads what has come; true once the other side closed, or reset (then `error` says so).
    bool poll() {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got > 0) {
                received.append(chunk, got);
            } else if (got == 0) {
                return true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                error = errno;
                return true;
            } else {
                return false;
            }
        }
    }

    int fd;
    bool connected = false;
    QByteArray received;
    int error = 0;
};

// A listening socket on loopback that takes connections only when asked to, if ever.
class RawListener {
public:
    explicit RawListener(int receiveBuffer = 0, int backlog = 8)
        : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Inherited by the connections it takes in: the window the far end offers.
        if (receiveBuffer > 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
            // Small segments too: the sender's buffer is sized by them, and stays small.
            const int segment = 1024;
            ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }
        sockaddr_in at = loopbackAt(0);
        socklen_t size = sizeof at;
        ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        ::listen(fd, backlog);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~RawListener() {
        if (peer >= 0) ::close(peer);
        ::close(fd);
    }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    // The next connection waiting to be taken in, if any.
    std::unique_ptr<RawClient> take() {
        const int taken = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
        return taken < 0 ? nullptr : std::make_unique<RawClient>(RawClient::Taken{taken});
    }

    // Answers "done" once the peer has finished sending, as a far end may that reads a request
    // to its end; true when answered.
    bool answerAtEnd() {
        if (peer < 0) peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
        if (peer < 0) return false;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::recv(peer, chunk, sizeof chunk, 0);
            if (got > 0) {
                heard.append(chunk, got);
                continue;
            }
            if (got < 0) return false;
            const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone";
            ::send(peer, answer.constData(), static_cast<size_t>(answer.size()), MSG_NOSIGNAL);
            ::close(std::exchange(peer, -1));
            return true;
        }
    }

    int fd;
    quint16 port = 0;
    int peer = -1;
    QByteArray heard;
};

TEST_F(ProxyForwarderTest, AClientThatShutsOnlyItsSendingSideStillGetsTheAnswer) {
    struct Case {
        const char* name;
        bool tunnel;
    };
    for (const Case& c : {Case{"CONNECT", true}, Case{"absolute form", false}}) {
        SCOPED_TRACE(c.name);
        RawListener far;
        const QByteArray target = "127.0.0.1:" + QByteArray::number(far.port);
        RawClient client(forwarder.port());
        ASSERT_TRUE(client.connected);
        const QByteArray request =
            c.tunnel ? "CONNECT " + target + " HTTP/1.1\r\n\r\nGET /inside HTTP/1.1\r\n\r\n"
                     : "GET http://" + target + "/plain HTTP/1.1\r\n\r\n";
        ASSERT_EQ(client.send(request), request.size());
        ASSERT_EQ(::shutdown(client.fd, SHUT_WR), 0);
        // The far end hears the end of sending too: it answers only then.
        bool answered = false;
        ASSERT_TRUE(pumpUntil([&] {
            answered = answered || far.answerAtEnd();
            return client.poll();
        })) << client.received.toStdString();
        EXPECT_TRUE(answered);
        EXPECT_TRUE(far.heard.startsWith(c.tunnel ? "GET /inside " : "GET /plain "))
            << far.heard.toStdString();
        EXPECT_TRUE(client.received.endsWith("\r\n\r\ndone")) << client.received.toStdString();
        EXPECT_TRUE(pumpUntil([&] { return forwarder.liveConnections() == 0; }));
    }
}

// Opens a tunnel through the forwarder `client` is connected to, to `port` of loopback.
bool connectThrough(RawClient& client, quint16 port) {
    client.send("CONNECT 127.0.0.1:" + QByteArray::number(port) + " HTTP/1.1\r\n\r\n");
    return pumpUntil([&] {
               client.poll();
               return client.received.contains("\r\n\r\n");
           }) &&
           client.received.startsWith("HTTP/1.1 200 Connection established\r\n\r\n");
}

// The connection `listener` takes in next, once it comes.
std::unique_ptr<RawClient> nextTaken(RawListener& listener) {
    std::unique_ptr<RawClient> taken;
    pumpUntil([&] { return (taken = listener.take()) != nullptr; });
    return taken;
}

// A peer that neither reads nor closes: once what the forwarder holds for it stops leaving, the
// connection gives its slot back, whatever the other side does then.
TEST_F(ProxyForwarderTest, AConnectionToAPeerThatStopsReadingGivesItsSlotBack) {
    using namespace std::chrono_literals;
    ProxyForwarder::Limits quick;
    quick.bufferBytes = 64 * 1024;
    quick.stallTimeout = 50ms;
    quick.maxConnections = 1;
    ProxyForwarder limited([] { return std::optional<net::LocalProxy>(); }, quick);
    ASSERT_TRUE(limited.listen());
    const auto servesAgain = [&] {
        return exchange(limited.port(), "GET http://" + origin() + "/ HTTP/1.1\r\n\r\n")
            .endsWith("hello");
    };

    // A far end that takes the connection and never reads: the client pushes until its socket
    // takes no more, all the way back, so that its end of sending is not even read.
    enum class Then { close, shutSending, keepSending };
    struct Case {
        const char* name;
        Then then;
        // Until the forwarder holds this much, in chunks of this size; when its buffers are
        // full, until the client's socket takes no more either, all the way back.
        qint64 held;
        qsizetype chunk;
    };
    const qint64 full = 2 * quick.bufferBytes;
    for (const Case& c : {
             // Its end of sending is read while what it sent before cannot leave.
             Case{"closes with bytes on the way", Then::close, full * 5 / 8, 4 * 1024},
             // Its end of sending is not even read.
             Case{"closes behind full buffers", Then::close, full, 16 * 1024},
             Case{"shuts its sending side behind full buffers", Then::shutSending, full, 16 * 1024},
             Case{"keeps sending", Then::keepSending, full, 16 * 1024},
         }) {
        SCOPED_TRACE(c.name);
        // Never taken in: what comes fills a window of a few kilobytes, and stays.
        RawListener stalled(4096);
        RawClient client(limited.port());
        ASSERT_TRUE(connectThrough(client, stalled.port));
        const QByteArray chunk(c.chunk, 'x');
        ASSERT_TRUE(pumpUntil([&] {
            const bool more = c.held >= full || limited.heldBytes() < c.held;
            const bool taken = more && client.send(chunk) > 0;
            return (limited.heldBytes() >= c.held && (c.held < full || !taken)) ||
                   limited.liveConnections() == 0;
        }));
        if (c.then == Then::close) client.close();
        if (c.then == Then::shutSending) ::shutdown(client.fd, SHUT_WR);
        EXPECT_TRUE(pumpUntil([&] {
            if (c.then == Then::keepSending) client.send(chunk);
            return limited.liveConnections() == 0;
        }));
        // Dropped, not ended: each side hears a reset.
        const std::unique_ptr<RawClient> farSide = stalled.take();
        ASSERT_TRUE(farSide);
        EXPECT_TRUE(pumpUntil([&] { return farSide->poll(); }));
        EXPECT_EQ(farSide->error, ECONNRESET);
        if (c.then == Then::shutSending) {
            EXPECT_TRUE(pumpUntil([&] { return client.poll(); }));
            EXPECT_EQ(client.error, ECONNRESET);
        }
        EXPECT_TRUE(servesAgain());
    }

    // The other way: the client reads nothing and has finished sending; the far end sends until
    // the forwarder holds back, then closes: the forwarder drops the bytes it can never send.
    QTcpServer talker;
    ASSERT_TRUE(talker.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* far = nullptr;
    QObject::connect(&talker, &QTcpServer::newConnection,
                     [&] { far = talker.nextPendingConnection(); });
    RawClient deaf(limited.port(), 4096);
    ASSERT_TRUE(connectThrough(deaf, talker.serverPort()));
    const QByteArray chunk(4 * 1024, 'y');
    ASSERT_TRUE(pumpUntil([&] {
        if (far->bytesToWrite() == 0) far->write(chunk);
        return limited.heldBytes() >= quick.bufferBytes * 5 / 4;
    }));
    ::shutdown(deaf.fd, SHUT_WR);
    far->disconnectFromHost();
    EXPECT_TRUE(pumpUntil([&] { return limited.liveConnections() == 0; }));
    // Told it was cut: what came is not taken for a whole answer.
    EXPECT_TRUE(pumpUntil([&] { return deaf.poll(); }));
    EXPECT_EQ(deaf.error, ECONNRESET);
    EXPECT_TRUE(servesAgain());
}

// Each way ends on its own, whichever side ends first: the other still sends all it has, and
// the connection ends once both ways have.
TEST_F(ProxyForwarderTest, EachWayOfATunnelEndsOnItsOwn) {
    using namespace std::chrono_literals;
    const QByteArray upload(4 * 1024 * 1024, 'u');
    for (const bool farEndsFirst : {true, false}) {
        SCOPED_TRACE(farEndsFirst ? "far end first" : "client first");
        RawListener listener;
        RawClient client(forwarder.port());
        ASSERT_TRUE(connectThrough(client, listener.port));
        client.received.clear();
        const std::unique_ptr<RawClient> farSide = nextTaken(listener);
        ASSERT_TRUE(farSide);
        RawClient& first = farEndsFirst ? *farSide : client;
        RawClient& second = farEndsFirst ? client : *farSide;

        ASSERT_EQ(first.send("answer"), 6);
        ASSERT_EQ(::shutdown(first.fd, SHUT_WR), 0);
        ASSERT_TRUE(pumpUntil([&] { return second.poll(); }));
        EXPECT_EQ(second.error, 0);
        EXPECT_EQ(second.received, "answer");

        // Then the other side sends far more than the forwarder holds, and ends too.
        qsizetype sent = 0;
        ASSERT_TRUE(pumpUntil(
            [&] {
                if (sent < upload.size()) {
                    sent += second.send(upload.mid(sent, 64 * 1024));
                    if (sent == upload.size()) ::shutdown(second.fd, SHUT_WR);
                }
                return first.poll();
            },
            60s));
        EXPECT_EQ(first.error, 0);
        EXPECT_TRUE(first.received == upload) << first.received.size() << " of " << upload.size();
        EXPECT_TRUE(pumpUntil([&] { return forwarder.liveConnections() == 0; }));
    }
}

// A side that resets: the other gets all it sent before, then a reset, not an end that would make
// a cut answer look whole.
TEST_F(ProxyForwarderTest, AResetReachesTheOtherSideAfterWhatCameBeforeIt) {
    QByteArray sent(512 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 23);
    for (const bool farResets : {true, false}) {
        SCOPED_TRACE(farResets ? "far end resets" : "client resets");
        RawListener listener;
        RawClient client(forwarder.port());
        ASSERT_TRUE(connectThrough(client, listener.port));
        client.received.clear();
        const std::unique_ptr<RawClient> farSide = nextTaken(listener);
        ASSERT_TRUE(farSide);
        RawClient& resetter = farResets ? *farSide : client;
        RawClient& other = farResets ? client : *farSide;

        // All sent and taken by the forwarder's side, then the reset.
        qsizetype done = 0;
        ASSERT_TRUE(pumpUntil([&] {
            if (done < sent.size()) done += resetter.send(sent.mid(done, 64 * 1024));
            other.poll();
            int queued = 0;
            return done == sent.size() && ::ioctl(resetter.fd, SIOCOUTQ, &queued) == 0 &&
                   queued == 0;
        }));
        const linger hard{1, 0};
        ::setsockopt(resetter.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        resetter.close();

        ASSERT_TRUE(pumpUntil([&] { return other.poll(); }));
        EXPECT_EQ(other.error, ECONNRESET);
        EXPECT_TRUE(other.received == sent) << other.received.size() << " of " << sent.size();
        EXPECT_TRUE(pumpUntil([&] { return forwarder.liveConnections() == 0; }));
    }
}

// A far end that resets while the forwarder is writing to it and its answer still waits for a
// client that reads nothing yet: the first error the forwarder meets is on writing, and what the
// far end sent before still reaches the client.
TEST_F(ProxyForwarderTest, AResetMetOnWritingStillDeliversWhatCameBeforeIt) {
    ProxyForwarder::Limits small;
    small.bufferBytes = 64 * 1024;
    ProxyForwarder limited([] { return std::optional<net::LocalProxy>(); }, small);
    ASSERT_TRUE(limited.listen());
    RawListener listener(4096);
    RawClient client(limited.port(), 4096);
    ASSERT_TRUE(connectThrough(client, listener.port));
    client.received.clear();
    const std::unique_ptr<RawClient> farSide = nextTaken(listener);
    ASSERT_TRUE(farSide);

    QByteArray answer(256 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < answer.size(); ++i) answer[i] = static_cast<char>('a' + i % 23);
    // The client uploads until the far end, which reads nothing, holds it back; the far end's
    // answer leaves it whole and waits in the forwarder.
    const QByteArray upload(16 * 1024, 'u');
    qsizetype answered = 0;
    bool uploading = true;
    ASSERT_TRUE(pumpUntil([&] {
        if (uploading) uploading = client.send(upload) > 0;
        if (answered < answer.size()) answered += farSide->send(answer.mid(answered, 16 * 1024));
        int queued = 0;
        return !uploading && answered == answer.size() &&
               ::ioctl(farSide->fd, SIOCOUTQ, &queued) == 0 && queued == 0;
    }));
    const linger hard{1, 0};
    ::setsockopt(farSide->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    farSide->close();

    ASSERT_TRUE(pumpUntil([&] { return client.poll(); }));
    EXPECT_EQ(client.error, ECONNRESET);
    EXPECT_TRUE(client.received == answer) << client.received.size() << " of " << answer.size();
    EXPECT_TRUE(pumpUntil([&] { return limited.liveConnections() == 0; }));
}

// A request whose client was answered, or went away, while the far end was still being reached
// never leaves, however late the far end takes the connection.
TEST_F(ProxyForwarderTest, NoRequestLeavesOnceItsClientWasAnsweredOrWentAway) {
    using namespace std::chrono_literals;
    const QByteArray body = "abc";
    for (const bool clientResets : {false, true}) {
        SCOPED_TRACE(clientResets ? "client reset while connecting" : "answered 504");
        ProxyForwarder::Limits limits;
        if (!clientResets) limits.connectTimeout = 50ms;
        ProxyForwarder limited([] { return std::optional<net::LocalProxy>(); }, limits);
        ASSERT_TRUE(limited.listen());
        // A far end whose queue of connections is full: a new one waits, its handshake retried.
        RawListener far(0, 0);
        RawClient filler(far.port);
        ASSERT_TRUE(filler.connected);

        RawClient client(limited.port());
        client.send("POST http://127.0.0.1:" + QByteArray::number(far.port) +
                    "/pay HTTP/1.1\r\nContent-Length: 3\r\n\r\n" + body);
        if (clientResets) {
            // The head taken, the body waits for the way.
            ASSERT_TRUE(pumpUntil([&] { return limited.heldBytes() == body.size(); }));
            const linger hard{1, 0};
            ::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            client.close();
        } else {
            ASSERT_TRUE(pumpUntil([&] { return client.poll(); }));
            EXPECT_TRUE(client.received.startsWith("HTTP/1.1 504 ")) << client.received.data();
        }

        // The queue makes room: a connection still being made would now come in.
        std::vector<std::unique_ptr<RawClient>> taken;
        bool heardRequest = false;
        const auto takeAll = [&] {
            while (std::unique_ptr<RawClient> next = far.take()) taken.push_back(std::move(next));
            for (const std::unique_ptr<RawClient>& peer : taken) {
                peer->poll();
                heardRequest = heardRequest || peer->received.contains("POST");
            }
            return heardRequest;
        };
        ASSERT_TRUE(pumpUntil([&] { return takeAll() || limited.liveConnections() == 0; }, 30s));
        takeAll();
        EXPECT_FALSE(heardRequest);
        EXPECT_EQ(limited.liveConnections(), 0);
    }
}

// A client still connected is not dropped for waiting on a slow answer, nor for pausing its
// reading, however long past the stall limit.
TEST_F(ProxyForwarderTest, AClientStillConnectedMayWaitAndReadSlowly) {
    using namespace std::chrono_literals;
    ProxyForwarder::Limits quick;
    quick.bufferBytes = 64 * 1024;
    quick.stallTimeout = 50ms;
    ProxyForwarder limited([] { return std::optional<net::LocalProxy>(); }, quick);
    ASSERT_TRUE(limited.listen());
    // Measures time with the forwarder's own timers: its 408 comes after twice the stall limit.
    ProxyForwarder::Limits slowHead;
    slowHead.headTimeout = 2 * quick.stallTimeout;
    ProxyForwarder metronome([] { return std::optional<net::LocalProxy>(); }, slowHead);
    ASSERT_TRUE(metronome.listen());
    const auto outlastAStall = [&] {
        EXPECT_TRUE(
            exchange(metronome.port(), "GET http://x/ HTTP/1.1\r\n").startsWith("HTTP/1.1 408 "));
    };
    const QByteArray established = "HTTP/1.1 200 Connection established\r\n\r\n";

    {
        SCOPED_TRACE("finished sending, awaits a late answer");
        RawListener listener;
        RawClient client(limited.port());
        ASSERT_TRUE(connectThrough(client, listener.port));
        const std::unique_ptr<RawClient> farSide = nextTaken(listener);
        ASSERT_TRUE(farSide);
        client.send("request");
        ::shutdown(client.fd, SHUT_WR);
        // The far end heard the client's end: the forwarder knows it too.
        ASSERT_TRUE(pumpUntil([&] { return farSide->poll(); }));
        EXPECT_EQ(farSide->received, "request");
        outlastAStall();
        farSide->send("late answer");
        farSide->close();
        ASSERT_TRUE(pumpUntil([&] { return client.poll(); }));
        EXPECT_EQ(client.error, 0);
        EXPECT_EQ(client.received.toStdString(), (established + "late answer").toStdString());
    }
    {
        SCOPED_TRACE("pauses its reading");
        RawListener listener;
        RawClient client(limited.port(), 4096);
        ASSERT_TRUE(connectThrough(client, listener.port));
        client.received.clear();
        const std::unique_ptr<RawClient> farSide = nextTaken(listener);
        ASSERT_TRUE(farSide);
        const QByteArray reply(16 * quick.bufferBytes, 'r');
        qsizetype sent = 0;
        const auto sendSome = [&] {
            if (sent < reply.size()) sent += farSide->send(reply.mid(sent, 16 * 1024));
            if (sent == reply.size()) farSide->close();
        };
        // Bytes wait for the client in the forwarder.
        ASSERT_TRUE(pumpUntil([&] {
            sendSome();
            return limited.heldBytes() >= quick.bufferBytes;
        }));
        outlastAStall();
        ASSERT_TRUE(pumpUntil([&] {
            sendSome();
            return client.poll();
        }));
        EXPECT_EQ(client.error, 0);
        EXPECT_TRUE(client.received == reply) << client.received.size() << " of " << reply.size();
    }
    EXPECT_TRUE(pumpUntil([&] { return limited.liveConnections() == 0; }));
}

TEST_F(ProxyForwarderTest, RefusesToReachItself) {
    const QByteArray own = QByteArray::number(forwarder.port());
    for (const QByteArray& request : {"CONNECT 127.0.0.1:" + own + " HTTP/1.1\r\n\r\n",
                                      "CONNECT LocalHost:" + own + " HTTP/1.1\r\n\r\n",
                                      "CONNECT [::ffff:127.0.0.1]:" + own + " HTTP/1.1\r\n\r\n",
                                      "CONNECT 0.0.0.0:" + own + " HTTP/1.1\r\n\r\n",
                                      "GET http://127.0.0.1:" + own + "/ HTTP/1.1\r\n\r\n"}) {
        EXPECT_TRUE(exchange(forwarder.port(), request).startsWith("HTTP/1.1 403 "))
            << request.toStdString();
        EXPECT_TRUE(pumpUntil([&] { return forwarder.liveConnections() == 0; }));
    }
}

// A name the request's text does not show as this machine, but that resolves to it. No name does
// on every machine, so this test runs itself again in a private mount namespace whose hosts file
// gives one.
constexpr char kOwnHostsVariable[] = "NIMBRA_TEST_OWN_HOSTS";
constexpr char kLoopbackName[] = "nimbra-forwarder.test";

TEST_F(ProxyForwarderTest, RefusesToReachItselfUnderANameOfThisMachine) {
    const QByteArray own = QByteArray::number(forwarder.port());
    if (qEnvironmentVariableIsSet(kOwnHostsVariable)) {
        ASSERT_EQ(QHostInfo::fromName(QLatin1String(kLoopbackName)).addresses().value(0),
                  QHostAddress(QHostAddress::LocalHost));
        for (const QByteArray& request :
             {"CONNECT " + QByteArray(kLoopbackName) + ':' + own + " HTTP/1.1\r\n\r\n",
              "GET http://" + QByteArray(kLoopbackName) + ':' + own + "/ HTTP/1.1\r\n\r\n"}) {
            EXPECT_TRUE(exchange(forwarder.port(), request).startsWith("HTTP/1.1 403 "))
                << request.toStdString();
            EXPECT_TRUE(pumpUntil([&] { return forwarder.liveConnections() == 0; }));
        }
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "a private hosts file needs root";
    const test::TempDir folder;
    const std::string hosts = (folder.path / "hosts").string();
    std::ofstream(hosts) << "127.0.0.1 localhost " << kLoopbackName << "\n";
    const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + self->test_suite_name() + '.' + self->name();
    std::vector<std::string> environment{std::string(kOwnHostsVariable) + "=1"};
    // The test program's own settings, but no second report over the first.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::string_view(*variable).rfind("GTEST_", 0) != 0)
            environment.emplace_back(*variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filterArgument = filter;
    char* argv[] = {program.data(), filterArgument.data(), nullptr};
    constexpr int kNoNamespace = 120;
    const pid_t child = ::fork();
    if (child == 0) {
        // System calls only from here on: the parent had threads.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(kNoNamespace);
        }
        ::execve(argv[0], argv, envp.data());
        ::_exit(kNoNamespace);
    }
    int status = 0;
    ASSERT_GT(child, 0);
    ASSERT_TRUE(pumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                          std::chrono::seconds(60)));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run with its own hosts file failed";
}

TEST_F(ProxyForwarderTest, HoldsBoundedBytesWhileEitherSideLagsAndLosesNone) {
    using namespace std::chrono_literals;
    ProxyForwarder::Limits small;
    small.bufferBytes = 64 * 1024;
    // Upper bound of what may sit in the forwarder; without backpressure it is the whole push.
    const qint64 bound = 8 * small.bufferBytes;
    const qint64 total = 32 * 1024 * 1024;
    const QByteArray chunk(1024 * 1024, 'x');
    const auto pumpAWhile = [] { pumpUntil([] { return false; }, 1s); };

    std::optional<net::LocalProxy> via;
    ProxyForwarder limited([&] { return via; }, small);
    ASSERT_TRUE(limited.listen());

    // Waiting for an upstream that does not answer: what the client sends on stays unread.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    via = net::LocalProxy{silent.serverPort(), {}, {}};
    {
        QTcpSocket eager;
        eager.connectToHost(QStringLiteral("127.0.0.1"), limited.port());
        eager.write("CONNECT " + origin() + " HTTP/1.1\r\n\r\n");
        for (qint64 sent = 0; sent < total; sent += chunk.size()) eager.write(chunk);
        pumpAWhile();
        EXPECT_LT(limited.heldBytes(), bound);
    }
    via.reset();

    // Piping to a far end and a client that both read nothing for a while, then everything.
    QTcpServer sink;
    ASSERT_TRUE(sink.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* far = nullptr;
    bool draining = false;
    qint64 farGot = 0;
    qint64 clientGot = 0;
    QObject::connect(&sink, &QTcpServer::newConnection, [&] {
        far = sink.nextPendingConnection();
        far->setReadBufferSize(small.bufferBytes);
        QObject::connect(far, &QTcpSocket::readyRead, [&] {
            if (draining) farGot += far->readAll().size();
        });
        for (qint64 sent = 0; sent < total; sent += chunk.size()) far->write(chunk);
    });
    QTcpSocket client;
    client.setReadBufferSize(small.bufferBytes);
    QByteArray reply;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        if (!reply.endsWith("\r\n\r\n")) {
            reply += client.read(39);
        } else if (draining) {
            clientGot += client.readAll().size();
        }
    });
    client.connectToHost(QStringLiteral("127.0.0.1"), limited.port());
    client.write("CONNECT 127.0.0.1:" + QByteArray::number(sink.serverPort()) +
                 " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(pumpUntil([&] { return far != nullptr && reply.endsWith("\r\n\r\n"); }));
    EXPECT_EQ(reply, "HTTP/1.1 200 Connection established\r\n\r\n");
    for (qint64 sent = 0; sent < total; sent += chunk.size()) client.write(chunk);
    pumpAWhile();
    EXPECT_LT(limited.heldBytes(), bound);

    draining = true;
    farGot += far->readAll().size();
    clientGot += client.readAll().size();
    ASSERT_TRUE(pumpUntil([&] { return farGot == total && clientGot == total; }, 60s))
        << farGot << " " << clientGot;
}

TEST_F(ProxyForwarderTest, KnowsTheOwnerOfALoopbackConnection) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    EXPECT_EQ(ProxyForwarder::loopbackPeerUid(socket.localPort(), server.port()), ::getuid());
    EXPECT_EQ(ProxyForwarder::loopbackPeerUid(socket.localPort(), server.port() + 1), std::nullopt);
}

// Connects to the forwarder on loopback as `uid` in a child process and sends `request`: 0 when
// the forwarder closed the connection without a byte of answer, 1 when it answered.
int exchangeAsUser(unsigned uid, quint16 port, const QByteArray& request) {
    const pid_t child = ::fork();
    if (child == 0) {
        // System calls only from here on: the parent had threads.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
        if (::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) <
                0 &&
            errno != ECONNRESET && errno != EPIPE) {
            ::_exit(3);
        }
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        ::_exit(got > 0 ? 1 : got == 0 || errno == ECONNRESET ? 0 : 2);
    }
    int status = 0;
    if (child < 0 || !pumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                std::chrono::seconds(30))) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ProxyForwarderTest, ServesThisUsersConnectionsAndRefusesAnotherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    const QByteArray request = "GET http://" + origin() + "/ HTTP/1.1\r\n\r\n";
    // A process of ours in a child too, so that both go the same way.
    EXPECT_EQ(exchangeAsUser(::getuid(), forwarder.port(), request), 1);
    EXPECT_EQ(server.heads.size(), 1u);
    EXPECT_EQ(exchangeAsUser(65534, forwarder.port(), request), 0);
    EXPECT_EQ(server.heads.size(), 1u);
}

TEST(WebEnvironmentTest, ForwarderUsesTheTunnelOnlyWhilePagesNeedIt) {
    ensureApp();
    vpn::ServicePages pages;
    WebEnvironment& environment = WebEnvironment::instance();
    WebServices services;
    services.pages = &pages;
    // Preparing tidies the storage folder: a folder of the test's own.
    const test::TempDir storage;
    services.storagePath = QString::fromStdString(storage.path.string());
    environment.install(services);
    ASSERT_TRUE(environment.prepare());
    const quint16 port = environment.proxyPort();
    EXPECT_GT(port, 0);
    EXPECT_TRUE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")
                    .contains("--proxy-server=http://127.0.0.1:" + QByteArray::number(port)));
    // Prepared once.
    EXPECT_TRUE(environment.prepare());
    EXPECT_EQ(environment.proxyPort(), port);

    OriginServer server;
    UpstreamProxy upstream;
    const QByteArray target =
        "GET http://127.0.0.1:" + QByteArray::number(server.port()) + "/ HTTP/1.1\r\n\r\n";
    pages.setPort(upstream.proxy());
    // A tunnel port alone does not pull pages through it.
    EXPECT_TRUE(exchange(port, target).endsWith("hello"));
    EXPECT_TRUE(upstream.requests.empty());
    ASSERT_TRUE(pages.configure());
    EXPECT_TRUE(exchange(port, target).endsWith("hello"));
    EXPECT_EQ(upstream.requests.size(), 1u);
    pages.release();
    EXPECT_TRUE(exchange(port, target).endsWith("hello"));
    EXPECT_EQ(upstream.requests.size(), 1u);
    environment.install({});
}

}  // namespace
}  // namespace nimbra::web
