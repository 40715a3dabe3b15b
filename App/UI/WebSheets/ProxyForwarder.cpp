#include "App/UI/WebSheets/ProxyForwarder.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include "App/Core/SystemLog.hpp"

namespace nimbra::web {

namespace {

constexpr qsizetype kMaxHead = 32 * 1024;

// One side of a connection on its bare descriptor, read into a bounded buffer and written from
// one of its own. Each way ends on its own: the side's end of sending is reported while the way
// to it stays open, and that way is shut only when asked and all before has left.
class SocketEnd {
public:
    // Connecting only: whether the connection was made.
    std::function<void(bool)> onConnected;
    std::function<void()> onData;
    std::function<void()> onEnd;
    std::function<void()> onWritten;
    // Gone: reset by the peer, or closed here once everything was sent.
    std::function<void()> onGone;

    explicit SocketEnd(qint64 readLimit)
        : readLimit_(readLimit), reader_(QSocketNotifier::Read), writer_(QSocketNotifier::Write) {
        QObject::connect(&reader_, &QSocketNotifier::activated, &reader_, [this] { readSome(); });
        QObject::connect(&writer_, &QSocketNotifier::activated, &writer_, [this] {
            if (connecting_) {
                connected();
            } else {
                writeSome();
            }
        });
        drain_.setSingleShot(true);
        QObject::connect(&drain_, &QTimer::timeout, &drain_, [this] { resetOnceTaken(); });
    }
    ~SocketEnd() { abort(); }
    SocketEnd(const SocketEnd&) = delete;
    SocketEnd& operator=(const SocketEnd&) = delete;

    // Serves a connected descriptor.
    void adopt(int descriptor) {
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
        use(descriptor);
        updateReading();
    }

    // Starts connecting; false when that fails at once, else onConnected tells.
    bool connectTo(const QHostAddress& address, quint16 port) {
        abort();
        sockaddr_storage to{};
        socklen_t size = 0;
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4);
        if (isV4) {
            auto* in = reinterpret_cast<sockaddr_in*>(&to);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(v4);
            size = sizeof(sockaddr_in);
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in = reinterpret_cast<sockaddr_in6*>(&to);
            in->sin6_family = AF_INET6;
            in->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in->sin6_addr, bytes.c, sizeof bytes.c);
            size = sizeof(sockaddr_in6);
        } else {
            return false;
        }
        const int descriptor =
            ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0) return false;
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&to), size) != 0 &&
            errno != EINPROGRESS) {
            ::close(descriptor);
            return false;
        }
        use(descriptor);
        connecting_ = true;
        // Writable once the connection is made or has failed.
        writer_.setEnabled(true);
        return true;
    }

    int descriptor() const { return fd_; }
    bool isClosed() const { return fd_ < 0; }
    bool isConnecting() const { return connecting_; }
    // The side sends no more.
    bool ended() const { return ended_; }
    // The way to the side is shut.
    bool shut() const { return shut_; }
    qint64 bytesAvailable() const { return in_.size(); }
    qint64 bytesToWrite() const { return out_.size() - sent_; }

    QByteArray readAll() {
        QByteArray all = std::exchange(in_, {});
        updateReading();
        return all;
    }

    void write(const QByteArray& data) {
        if (isClosed() || connecting_ || closing_ || shutting_ || broken_ || data.isEmpty()) {
            return;
        }
        out_.remove(0, std::exchange(sent_, 0));
        out_ += data;
        writer_.setEnabled(true);
    }

    // The way to the side is shut once what is written has left; reading goes on.
    void shutOnceSent() {
        if (isClosed() || connecting_ || closing_ || shutting_ || broken_) return;
        shutting_ = true;
        if (bytesToWrite() == 0) shutNow();
    }

    // Closed once what is written has left; at once while still connecting.
    void close() {
        closing_ = true;
        if (connecting_ || bytesToWrite() == 0) abort();
    }

    // The peer hears a reset once it has taken what is written: what came before a reset on the
    // other side reaches it, and the reset too, so a cut answer does not end like a whole one.
    void resetOnceSent() {
        if (isClosed() || connecting_ || resetting_) return;
        resetting_ = true;
        closing_ = true;
        if (bytesToWrite() == 0) resetOnceTaken();
    }
    // Until its reset: the far end of a stall limit.
    bool resetting() const { return resetting_ && !isClosed(); }

    // Dropped: the peer hears a reset, not an end it could take for the end of a whole answer.
    void reset() {
        if (isClosed()) return;
        const linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        abort();
    }

    void abort() {
        if (isClosed()) return;
        reader_.setEnabled(false);
        writer_.setEnabled(false);
        ::close(std::exchange(fd_, -1));
        out_.clear();
        sent_ = 0;
        connecting_ = false;
        drain_.stop();
    }

private:
    void use(int descriptor) {
        fd_ = descriptor;
        // Both come back disabled.
        reader_.setSocket(descriptor);
        writer_.setSocket(descriptor);
    }

    void updateReading() { reader_.setEnabled(!isClosed() && !ended_ && in_.size() < readLimit_); }

    void connected() {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        connecting_ = false;
        writer_.setEnabled(false);
        if (error != 0) {
            abort();
        } else {
            updateReading();
        }
        onConnected(error == 0);
    }

    void readSome() {
        const qsizetype had = in_.size();
        const qint64 room = std::min<qint64>(readLimit_ - had, 64 * 1024);
        if (room <= 0) return updateReading();
        in_.resize(had + room);
        const ssize_t got = ::recv(fd_, in_.data() + had, static_cast<size_t>(room), 0);
        in_.resize(had + std::max<ssize_t>(got, 0));
        if (got > 0) {
            updateReading();
            onData();
        } else if (got == 0 && broken_) {
            gone();
        } else if (got == 0) {
            ended_ = true;
            updateReading();
            onEnd();
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            gone();
        }
    }

    void writeSome() {
        const ssize_t put = ::send(fd_, out_.constData() + sent_,
                                   static_cast<size_t>(bytesToWrite()), MSG_NOSIGNAL);
        if (put < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) broke();
            return;
        }
        sent_ += put;
        if (bytesToWrite() == 0) {
            out_.clear();
            sent_ = 0;
            writer_.setEnabled(false);
            if (resetting_) return resetOnceTaken();
            if (closing_) return gone();
            if (shutting_) shutNow();
        }
        onWritten();
    }

    void shutNow() {
        ::shutdown(fd_, SHUT_WR);
        shut_ = true;
    }

    void gone() {
        abort();
        onGone();
    }

    // The way to the peer broke (a reset, told on writing): what the peer sent before it may
    // still wait in the socket, and is read before the side is gone. The end of reading that
    // follows is the reset's, not the peer's. A side being closed here wants nothing more.
    void broke() {
        if (ended_ || closing_) return gone();
        broken_ = true;
        writer_.setEnabled(false);
        out_.clear();
        sent_ = 0;
        updateReading();
    }

    // A reset drops what the peer has not yet acknowledged: it waits for the send queue to empty.
    void resetOnceTaken() {
        int queued = 0;
        if (::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued > 0) {
            drain_.start(std::chrono::milliseconds(10));
            return;
        }
        reset();
        onGone();
    }

    int fd_ = -1;
    const qint64 readLimit_;
    QSocketNotifier reader_;
    QSocketNotifier writer_;
    QTimer drain_;
    QByteArray in_;
    QByteArray out_;
    qsizetype sent_ = 0;
    bool connecting_ = false;
    bool ended_ = false;
    bool shutting_ = false;
    bool shut_ = false;
    bool closing_ = false;
    bool resetting_ = false;
    bool broken_ = false;
};

// Whether `host` names this machine the way the forwarder listens on it.
bool namesThisMachine(const QString& host) {
    const QHostAddress address(host);
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           address.isLoopback() ||
           address.isEqual(QHostAddress::AnyIPv4, QHostAddress::ConvertV4MappedToIPv4);
}

// Whether the connection on `descriptor` reached a listener on `port` of this machine.
bool reachesOwnPort(int descriptor, quint16 port) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
    QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
    const quint16 peerPort =
        ntohs(peer.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&peer)->sin_port
                                        : reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) address = QHostAddress(v4);
    return peerPort == port && (address.isLoopback() || address == QHostAddress::AnyIPv4 ||
                                address == QHostAddress::AnyIPv6);
}

// One client connection: its request head, then the way to the target, then bytes both ways.
class Forwarding : public QObject {
public:
    Forwarding(int client, std::optional<net::LocalProxy> upstream,
               const ProxyForwarder::Limits& limits, quint16 ownPort, QObject* parent)
        : QObject(parent),
          client_(limits.bufferBytes),
          far_(limits.bufferBytes),
          upstream_(std::move(upstream)),
          limits_(limits),
          ownPort_(ownPort) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Forwarding::timedOut);
        timer_.start(limits_.headTimeout);
        client_.onData = [this] {
            if (stage_ == Stage::head) return readHead();
            if (stage_ == Stage::piping) pipe(client_, far_);
            watchStall(nullptr);
        };
        client_.onEnd = [this] {
            // A client that ends before its request is whole has nothing to be answered.
            if (stage_ == Stage::head) return finish();
            if (stage_ == Stage::piping) pipe(client_, far_);
            watchStall(nullptr);
        };
        client_.onWritten = [this] {
            if (stage_ == Stage::piping) pipe(far_, client_);
            watchStall(&client_);
        };
        client_.onGone = [this] { sideGone(client_, far_); };
        far_.onConnected = [this](bool ok) { farConnected(ok); };
        far_.onData = [this] {
            if (stage_ == Stage::upstreamReply) return readUpstreamReply();
            if (stage_ == Stage::piping) pipe(far_, client_);
            watchStall(nullptr);
        };
        far_.onEnd = far_.onData;
        far_.onWritten = [this] {
            if (stage_ == Stage::piping) pipe(client_, far_);
            watchStall(&far_);
        };
        far_.onGone = [this] { sideGone(far_, client_); };
        client_.adopt(client);
    }

    qint64 held() const {
        return buffer_.size() + upstreamReply_.size() + client_.bytesAvailable() +
               client_.bytesToWrite() + far_.bytesAvailable() + far_.bytesToWrite();
    }

private:
    enum class Stage { head, connecting, upstreamReply, piping, closing };

    // Reads `from` only while `to` has sent on most of what it was given; `from`'s end of
    // sending reaches `to` once all before it has left.
    void pipe(SocketEnd& from, SocketEnd& to) {
        if (from.bytesAvailable() > 0 && to.bytesToWrite() < limits_.bufferBytes) {
            to.write(from.readAll());
        }
        if (from.ended() && from.bytesAvailable() == 0) to.shutOnceSent();
        // Both ways ended and all has left.
        if (client_.ended() && far_.ended() && client_.shut() && far_.shut()) {
            stage_ = Stage::closing;
            client_.abort();
            far_.abort();
            maybeDone();
        }
    }

    // The drop after a stall is for a slot held for good: bytes the far end does not take, or
    // bytes for a client that has finished and may be gone. A client still there may idle or
    // read slowly for as long as it likes. `tookBytes` is the side that just took some.
    void watchStall(const SocketEnd* tookBytes) {
        if (stage_ != Stage::piping && stage_ != Stage::closing) return;
        // A side waiting for its reset may not wait for ever either.
        const bool farOwes = far_.bytesToWrite() > 0 || far_.resetting();
        const bool clientOwes =
            (client_.ended() && client_.bytesToWrite() > 0) || client_.resetting();
        if (!farOwes && !clientOwes) {
            timer_.stop();
        } else if (!timer_.isActive() || (tookBytes == &far_ && farOwes) ||
                   (tookBytes == &client_ && clientOwes)) {
            timer_.start(limits_.stallTimeout);
        }
    }

    void readHead() {
        buffer_ += client_.readAll();
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer_.size() > kMaxHead) answer(431, "Request Header Fields Too Large");
            return;
        }
        head_ = buffer_.left(end + 4);
        buffer_.remove(0, end + 4);
        if (!parseHead()) {
            answer(400, "Bad Request");
            return;
        }
        // The forwarder reached through itself: each connection would hold a slot of the other.
        if (port_ == ownPort_ && namesThisMachine(host_)) {
            answer(403, "Forbidden");
            return;
        }
        stage_ = Stage::connecting;
        timer_.start(limits_.connectTimeout);
        if (upstream_) {
            addresses_ = {QHostAddress(QHostAddress::LocalHost)};
            connectNext();
            return;
        }
        const QHostAddress literal(host_);
        if (!literal.isNull()) {
            addresses_ = {literal};
            connectNext();
            return;
        }
        QHostInfo::lookupHost(host_, this, [this](const QHostInfo& found) {
            if (stage_ != Stage::connecting) return;
            addresses_ = found.addresses();
            connectNext();
        });
    }

    // Tries the addresses left in turn.
    void connectNext() {
        while (!addresses_.isEmpty()) {
            const QHostAddress next = addresses_.takeFirst();
            const quint16 port = upstream_ ? static_cast<quint16>(upstream_->port) : port_;
            if (far_.connectTo(next, port)) return;
        }
        answer(502, "Bad Gateway");
    }

    bool parseHead() {
        const qsizetype lineEnd = head_.indexOf("\r\n");
        const QList<QByteArray> parts = head_.left(lineEnd).split(' ');
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) return false;
        method_ = parts[0];
        if (method_ == "CONNECT") {
            const QUrl authority(QStringLiteral("//") + QString::fromUtf8(parts[1]));
            // The upstream and the resolver take the ASCII form of an international name.
            host_ = authority.host(QUrl::EncodeUnicode);
            const int port = authority.port(-1);
            if (host_.isEmpty() || port <= 0) return false;
            port_ = static_cast<quint16>(port);
            return true;
        }
        const QUrl url(QString::fromUtf8(parts[1]), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
            return false;
        }
        host_ = url.host(QUrl::EncodeUnicode);
        port_ = static_cast<quint16>(url.port(80));
        // The request again in origin form, for one exchange only.
        QByteArray rewritten =
            method_ + ' ' +
            (url.path(QUrl::FullyEncoded).isEmpty() ? QByteArray("/")
                                                    : url.path(QUrl::FullyEncoded).toLatin1());
        if (url.hasQuery()) rewritten += '?' + url.query(QUrl::FullyEncoded).toLatin1();
        rewritten += ' ' + parts[2] + "\r\n";
        for (const QByteArray& line : head_.mid(lineEnd + 2).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.isEmpty()) continue;
            const QByteArray name = trimmed.left(trimmed.indexOf(':')).trimmed().toLower();
            if (name == "connection" || name == "proxy-connection" ||
                name == "proxy-authorization" || name == "keep-alive") {
                continue;
            }
            rewritten += trimmed + "\r\n";
        }
        rewritten += "Connection: close\r\n\r\n";
        request_ = rewritten;
        return true;
    }

    QByteArray authority() const {
        const QString host = host_.contains(QLatin1Char(':')) ? '[' + host_ + ']' : host_;
        return host.toUtf8() + ':' + QByteArray::number(port_);
    }

    void farConnected(bool ok) {
        // Answered meanwhile: nothing of the request may leave any more.
        if (stage_ != Stage::connecting) return;
        if (!ok) return connectNext();
        if (upstream_) {
            QByteArray connectRequest =
                "CONNECT " + authority() + " HTTP/1.1\r\nHost: " + authority() + "\r\n";
            if (!upstream_->username.isEmpty() || !upstream_->password.isEmpty()) {
                connectRequest +=
                    "Proxy-Authorization: Basic " +
                    (upstream_->username + ':' + upstream_->password).toUtf8().toBase64() + "\r\n";
            }
            far_.write(connectRequest + "\r\n");
            stage_ = Stage::upstreamReply;
            return;
        }
        // A name of this machine the text did not show.
        if (reachesOwnPort(far_.descriptor(), ownPort_)) {
            answer(403, "Forbidden");
            return;
        }
        startPiping();
    }

    void readUpstreamReply() {
        upstreamReply_ += far_.readAll();
        const qsizetype end = upstreamReply_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (upstreamReply_.size() > kMaxHead || far_.ended()) answer(502, "Bad Gateway");
            return;
        }
        const QList<QByteArray> status =
            upstreamReply_.left(upstreamReply_.indexOf("\r\n")).split(' ');
        if (status.size() < 2 || status[1] != "200") {
            answer(502, "Bad Gateway");
            return;
        }
        const QByteArray early = upstreamReply_.mid(end + 4);
        upstreamReply_.clear();
        startPiping();
        if (!early.isEmpty()) client_.write(early);
        pipe(far_, client_);
        watchStall(nullptr);
    }

    void startPiping() {
        stage_ = Stage::piping;
        timer_.stop();
        if (method_ == "CONNECT") {
            client_.write("HTTP/1.1 200 Connection established\r\n\r\n");
        } else {
            far_.write(request_);
        }
        if (!buffer_.isEmpty()) far_.write(std::exchange(buffer_, {}));
        pipe(client_, far_);
        watchStall(nullptr);
    }

    // A side reset, or closed here. A reset while piping reaches the other side as one, after
    // all the side sent before it: a direct connection would show both.
    void sideGone(SocketEnd& gone, SocketEnd& other) {
        if (&gone == &far_ && stage_ == Stage::upstreamReply) return answer(502, "Bad Gateway");
        if (stage_ == Stage::piping) {
            if (gone.bytesAvailable() > 0) other.write(gone.readAll());
            stage_ = Stage::closing;
            other.resetOnceSent();
            watchStall(nullptr);
        }
        finish();
        maybeDone();
    }

    void timedOut() {
        switch (stage_) {
            case Stage::head:
                answer(408, "Request Timeout");
                break;
            case Stage::connecting:
            case Stage::upstreamReply:
                answer(504, "Gateway Timeout");
                break;
            case Stage::piping:
            case Stage::closing:
                stage_ = Stage::closing;
                client_.reset();
                far_.reset();
                maybeDone();
                break;
        }
    }

    void answer(int status, const char* reason) {
        if (stage_ == Stage::closing) return;
        client_.write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        finish();
    }

    // Both sides closed once what is written has left; a far end still connecting at once.
    void finish() {
        if (stage_ == Stage::closing) return;
        stage_ = Stage::closing;
        client_.close();
        far_.close();
        watchStall(nullptr);
        maybeDone();
    }

    void maybeDone() {
        if (stage_ == Stage::closing && client_.isClosed() && far_.isClosed()) {
            timer_.stop();
            deleteLater();
        }
    }

    SocketEnd client_;
    SocketEnd far_;
    std::optional<net::LocalProxy> upstream_;
    const ProxyForwarder::Limits limits_;
    const quint16 ownPort_;
    QTimer timer_;
    Stage stage_ = Stage::head;
    QList<QHostAddress> addresses_;
    QByteArray buffer_;
    QByteArray head_;
    QByteArray method_;
    QByteArray request_;
    QByteArray upstreamReply_;
    QString host_;
    quint16 port_ = 0;
};

}  // namespace

ProxyForwarder::ProxyForwarder(Upstream upstream, QObject* parent)
    : ProxyForwarder(std::move(upstream), Limits{}, parent) {}

ProxyForwarder::ProxyForwarder(Upstream upstream, Limits limits, QObject* parent)
    : QObject(parent), upstream_(std::move(upstream)), limits_(limits) {
    // The table grows with every socket of the machine: read it away from the pages' thread,
    // one reading at a time.
    ownerLookup_.setMaxThreadCount(1);
    server_.incoming = [this](qintptr descriptor) { accept(descriptor); };
}

qint64 ProxyForwarder::heldBytes() const {
    qint64 total = 0;
    for (QObject* connection : connections_) total += static_cast<Forwarding*>(connection)->held();
    return total;
}

ProxyForwarder::~ProxyForwarder() {
    ownerLookup_.waitForDone();
    for (const int client : std::as_const(unchecked_)) ::close(client);
}

bool ProxyForwarder::listen() {
    return server_.isListening() || server_.listen(QHostAddress::LocalHost, 0);
}

quint16 ProxyForwarder::port() const {
    return server_.serverPort();
}

std::optional<unsigned> ProxyForwarder::loopbackPeerUid(quint16 peerPort, quint16 localPort) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return std::nullopt;
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...", addresses as hex
    // "0100007F:1F90".
    const QByteArray want = ':' + QByteArray::number(peerPort, 16).toUpper().rightJustified(4, '0');
    const QByteArray other =
        ':' + QByteArray::number(localPort, 16).toUpper().rightJustified(4, '0');
    table.readLine();
    while (!table.atEnd()) {
        const QList<QByteArray> columns = table.readLine().simplified().split(' ');
        if (columns.size() < 8) continue;
        if (columns[1] == "0100007F" + want && columns[2] == "0100007F" + other) {
            bool ok = false;
            const unsigned uid = columns[7].toUInt(&ok);
            if (ok) return uid;
        }
    }
    return std::nullopt;
}

void ProxyForwarder::accept(qintptr descriptor) {
    const int fd = static_cast<int>(descriptor);
    if (connections_.size() + unchecked_.size() >= limits_.maxConnections) {
        core::systemLog("[NimbraWeb] proxy: too many connections; one refused");
        auto* client = new QTcpSocket(this);
        if (!client->setSocketDescriptor(descriptor)) {
            ::close(fd);
            delete client;
            return;
        }
        client->write(
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n");
        client->disconnectFromHost();
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        return;
    }
    sockaddr_in peer{};
    sockaddr_in local{};
    socklen_t peerSize = sizeof peer;
    socklen_t localSize = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) {
        ::close(fd);
        return;
    }
    // Unread until its owner is known.
    const quint64 id = ++lastLookup_;
    unchecked_.insert(id, fd);
    const quint16 peerPort = ntohs(peer.sin_port);
    const quint16 localPort = ntohs(local.sin_port);
    ownerLookup_.start([this, id, peerPort, localPort] {
        const std::optional<unsigned> uid = loopbackPeerUid(peerPort, localPort);
        QMetaObject::invokeMethod(
            this, [this, id, uid] { admit(id, uid); }, Qt::QueuedConnection);
    });
}

void ProxyForwarder::admit(quint64 id, std::optional<unsigned> uid) {
    const auto found = unchecked_.constFind(id);
    if (found == unchecked_.cend()) return;
    const int client = found.value();
    unchecked_.erase(found);
    // Unknown counts as foreign.
    if (!uid || *uid != ::getuid()) {
        core::systemLog("[NimbraWeb] proxy: a connection of another user refused");
        ::close(client);
        return;
    }
    auto* forwarding = new Forwarding(client, upstream_ ? upstream_() : std::nullopt, limits_,
                                      server_.serverPort(), this);
    connections_.insert(forwarding);
    connect(forwarding, &QObject::destroyed, this,
            [this, forwarding] { connections_.remove(forwarding); });
}

}  // namespace nimbra::web
