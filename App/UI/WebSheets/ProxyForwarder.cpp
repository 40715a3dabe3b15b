#include "App/UI/WebSheets/ProxyForwarder.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include "App/Core/SystemLog.hpp"

namespace nimbra::web {

namespace {

constexpr qsizetype kMaxHead = 32 * 1024;

// The client's side of a connection on its descriptor, read into a bounded buffer and written
// from one of its own. Reading ends at the client's end of sending; writing goes on until the
// client is gone or this side closes.
class ClientEnd {
public:
    std::function<void()> onData;
    std::function<void()> onEnd;
    std::function<void()> onWritten;
    // Gone: reset by the client, or closed here once everything was sent.
    std::function<void()> onGone;

    ClientEnd(int descriptor, qint64 readLimit)
        : fd_(descriptor),
          readLimit_(readLimit),
          reader_(descriptor, QSocketNotifier::Read),
          writer_(descriptor, QSocketNotifier::Write) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        writer_.setEnabled(false);
        QObject::connect(&reader_, &QSocketNotifier::activated, &reader_, [this] { readSome(); });
        QObject::connect(&writer_, &QSocketNotifier::activated, &writer_, [this] { writeSome(); });
    }
    ~ClientEnd() { abort(); }
    ClientEnd(const ClientEnd&) = delete;
    ClientEnd& operator=(const ClientEnd&) = delete;

    bool isClosed() const { return fd_ < 0; }
    // The client sends no more.
    bool ended() const { return ended_; }
    qint64 bytesAvailable() const { return in_.size(); }
    qint64 bytesToWrite() const { return out_.size() - sent_; }

    QByteArray readAll() {
        QByteArray all = std::exchange(in_, {});
        updateReading();
        return all;
    }

    void write(const QByteArray& data) {
        if (isClosed() || closing_ || data.isEmpty()) return;
        out_.remove(0, std::exchange(sent_, 0));
        out_ += data;
        writer_.setEnabled(true);
    }

    // Closed once what is written has left.
    void close() {
        closing_ = true;
        if (bytesToWrite() == 0) abort();
    }

    void abort() {
        if (isClosed()) return;
        reader_.setEnabled(false);
        writer_.setEnabled(false);
        ::close(std::exchange(fd_, -1));
        out_.clear();
        sent_ = 0;
    }

private:
    void updateReading() { reader_.setEnabled(!isClosed() && !ended_ && in_.size() < readLimit_); }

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
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) gone();
            return;
        }
        sent_ += put;
        if (bytesToWrite() == 0) {
            out_.clear();
            sent_ = 0;
            writer_.setEnabled(false);
            if (closing_) return gone();
        }
        onWritten();
    }

    void gone() {
        abort();
        onGone();
    }

    int fd_;
    const qint64 readLimit_;
    QSocketNotifier reader_;
    QSocketNotifier writer_;
    QByteArray in_;
    QByteArray out_;
    qsizetype sent_ = 0;
    bool ended_ = false;
    bool closing_ = false;
};

// Whether `host` names this machine the way the forwarder listens on it.
bool namesThisMachine(const QString& host) {
    const QHostAddress address(host);
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           address.isLoopback() ||
           address.isEqual(QHostAddress::AnyIPv4, QHostAddress::ConvertV4MappedToIPv4);
}

// One client connection: its request head, then the way to the target, then bytes both ways.
class Forwarding : public QObject {
public:
    Forwarding(int client, std::optional<net::LocalProxy> upstream,
               const ProxyForwarder::Limits& limits, quint16 ownPort, QObject* parent)
        : QObject(parent),
          client_(client, limits.bufferBytes),
          upstream_(std::move(upstream)),
          limits_(limits),
          ownPort_(ownPort) {
        // A full read buffer stops the socket reading, which holds the sender back.
        target_.setReadBufferSize(limits_.bufferBytes);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Forwarding::timedOut);
        timer_.start(limits_.headTimeout);
        client_.onData = [this] { clientData(); };
        client_.onEnd = [this] { clientEnded(); };
        client_.onWritten = [this] {
            if (stage_ == Stage::piping) relay(target_, client_);
            moved();
        };
        client_.onGone = [this] { clientGone(); };
        connect(&target_, &QTcpSocket::bytesWritten, this, [this] {
            if (stage_ == Stage::piping) {
                relay(client_, target_);
                shutTargetOnceSent();
            }
            moved();
        });
        connect(&target_, &QTcpSocket::connected, this, &Forwarding::targetConnected);
        connect(&target_, &QTcpSocket::readyRead, this, &Forwarding::targetData);
        connect(&target_, &QTcpSocket::disconnected, this, &Forwarding::targetGone);
        connect(&target_, &QTcpSocket::errorOccurred, this, &Forwarding::targetFailed);
        connect(&target_, &QTcpSocket::stateChanged, this, &Forwarding::maybeDone);
    }

    // The socket reports its closing while it is destroyed: not to a half-destroyed self.
    ~Forwarding() override { target_.disconnect(this); }

    qint64 held() const {
        return buffer_.size() + upstreamReply_.size() + client_.bytesAvailable() +
               client_.bytesToWrite() + target_.bytesAvailable() + target_.bytesToWrite();
    }

private:
    enum class Stage { head, connecting, upstreamReply, piping, closing };

    // Reads `from` only while `to` has sent on most of what it was given.
    template <typename From, typename To>
    void relay(From& from, To& to) {
        if (from.bytesAvailable() > 0 && to.bytesToWrite() < limits_.bufferBytes) {
            to.write(from.readAll());
        }
    }

    // A client that finished sending: the far end hears it once all the client sent is there.
    void shutTargetOnceSent() {
        if (stage_ == Stage::piping && client_.ended() && !targetShut_ &&
            client_.bytesAvailable() == 0 && target_.bytesToWrite() == 0 &&
            target_.state() == QAbstractSocket::ConnectedState) {
            targetShut_ = true;
            ::shutdown(static_cast<int>(target_.socketDescriptor()), SHUT_WR);
        }
    }

    // Bytes moved. While something waits on a peer, the next move must come in time.
    void moved() {
        if (stage_ != Stage::piping && stage_ != Stage::closing) return;
        if (stage_ == Stage::closing || client_.ended() || client_.bytesToWrite() > 0 ||
            target_.bytesToWrite() > 0) {
            timer_.start(limits_.stallTimeout);
        } else {
            timer_.stop();
        }
    }

    void clientData() {
        if (stage_ == Stage::piping) {
            relay(client_, target_);
            moved();
            return;
        }
        // Until the way is open the rest waits in the client's buffer.
        if (stage_ != Stage::head) return;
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
            target_.connectToHost(QStringLiteral("127.0.0.1"),
                                  static_cast<quint16>(upstream_->port));
        } else {
            target_.connectToHost(host_, port_);
        }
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

    void targetConnected() {
        if (upstream_) {
            QByteArray connectRequest =
                "CONNECT " + authority() + " HTTP/1.1\r\nHost: " + authority() + "\r\n";
            if (!upstream_->username.isEmpty() || !upstream_->password.isEmpty()) {
                connectRequest +=
                    "Proxy-Authorization: Basic " +
                    (upstream_->username + ':' + upstream_->password).toUtf8().toBase64() + "\r\n";
            }
            target_.write(connectRequest + "\r\n");
            stage_ = Stage::upstreamReply;
            return;
        }
        startPiping();
    }

    void startPiping() {
        stage_ = Stage::piping;
        timer_.stop();
        if (method_ == "CONNECT") {
            client_.write("HTTP/1.1 200 Connection established\r\n\r\n");
        } else {
            target_.write(request_);
        }
        if (!buffer_.isEmpty()) target_.write(std::exchange(buffer_, {}));
        relay(client_, target_);
        shutTargetOnceSent();
        moved();
    }

    void targetData() {
        if (stage_ == Stage::upstreamReply) {
            upstreamReply_ += target_.readAll();
            const qsizetype end = upstreamReply_.indexOf("\r\n\r\n");
            if (end < 0) {
                if (upstreamReply_.size() > kMaxHead) answer(502, "Bad Gateway");
                return;
            }
            const QList<QByteArray> status =
                upstreamReply_.left(upstreamReply_.indexOf("\r\n")).split(' ');
            if (status.size() < 2 || status[1] != "200") {
                answer(502, "Bad Gateway");
                return;
            }
            const QByteArray early = upstreamReply_.mid(end + 4);
            startPiping();
            if (!early.isEmpty()) client_.write(early);
            return;
        }
        if (stage_ == Stage::piping) {
            relay(target_, client_);
            moved();
        }
    }

    void targetFailed(QAbstractSocket::SocketError) {
        if (stage_ == Stage::connecting || stage_ == Stage::upstreamReply) {
            answer(502, "Bad Gateway");
        }
    }

    void targetGone() {
        if (stage_ == Stage::piping) {
            if (target_.bytesAvailable() > 0) client_.write(target_.readAll());
            finish();
        }
    }

    // The client sends no more: its request, if whole, is still served and answered.
    void clientEnded() {
        if (stage_ == Stage::head) {
            finish();
        } else if (stage_ == Stage::piping) {
            relay(client_, target_);
            shutTargetOnceSent();
            moved();
        }
    }

    void clientGone() {
        if (stage_ == Stage::piping && client_.bytesAvailable() > 0) {
            target_.write(client_.readAll());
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
                client_.abort();
                target_.abort();
                deleteLater();
                break;
        }
    }

    void answer(int status, const char* reason) {
        if (stage_ == Stage::closing) return;
        client_.write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        finish();
    }

    // Both sides closed once what is written has left.
    void finish() {
        if (stage_ == Stage::closing) return;
        stage_ = Stage::closing;
        client_.close();
        target_.disconnectFromHost();
        moved();
        maybeDone();
    }

    void maybeDone() {
        if (stage_ == Stage::closing && client_.isClosed() &&
            target_.state() == QAbstractSocket::UnconnectedState) {
            timer_.stop();
            deleteLater();
        }
    }

    ClientEnd client_;
    QTcpSocket target_;
    std::optional<net::LocalProxy> upstream_;
    const ProxyForwarder::Limits limits_;
    const quint16 ownPort_;
    QTimer timer_;
    Stage stage_ = Stage::head;
    bool targetShut_ = false;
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
