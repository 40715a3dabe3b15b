#include "App/UI/WebSheets/ProxyForwarder.hpp"

#include <unistd.h>

#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include "App/Core/SystemLog.hpp"

namespace nimbra::web {

namespace {

constexpr qsizetype kMaxHead = 32 * 1024;

// One client connection: its request head, then the way to the target, then bytes both ways.
class Forwarding : public QObject {
public:
    Forwarding(QTcpSocket* client, std::optional<net::LocalProxy> upstream,
               const ProxyForwarder::Limits& limits, QObject* parent)
        : QObject(parent), client_(client), upstream_(std::move(upstream)), limits_(limits) {
        client_->setParent(this);
        // A full read buffer stops the socket reading, which holds the sender back.
        client_->setReadBufferSize(limits_.bufferBytes);
        target_.setReadBufferSize(limits_.bufferBytes);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Forwarding::timedOut);
        timer_.start(limits_.headTimeout);
        connect(client_, &QTcpSocket::bytesWritten, this, [this] {
            if (stage_ == Stage::piping) relay(target_, *client_);
        });
        connect(&target_, &QTcpSocket::bytesWritten, this, [this] {
            if (stage_ == Stage::piping) relay(*client_, target_);
        });
        connect(client_, &QTcpSocket::readyRead, this, &Forwarding::clientData);
        connect(client_, &QTcpSocket::disconnected, this, &Forwarding::clientGone);
        connect(&target_, &QTcpSocket::connected, this, &Forwarding::targetConnected);
        connect(&target_, &QTcpSocket::readyRead, this, &Forwarding::targetData);
        connect(&target_, &QTcpSocket::disconnected, this, &Forwarding::targetGone);
        connect(&target_, &QTcpSocket::errorOccurred, this, &Forwarding::targetFailed);
        // What came while the owner was looked up.
        if (client_->bytesAvailable() > 0) clientData();
    }

    // The sockets report their closing while they are destroyed: not to a half-destroyed self.
    ~Forwarding() override {
        target_.disconnect(this);
        client_->disconnect(this);
    }

    qint64 held() const {
        return buffer_.size() + upstreamReply_.size() + client_->bytesAvailable() +
               client_->bytesToWrite() + target_.bytesAvailable() + target_.bytesToWrite();
    }

private:
    enum class Stage { head, connecting, upstreamReply, piping, closing };

    // Reads `from` only while `to` has sent on most of what it was given.
    void relay(QTcpSocket& from, QTcpSocket& to) {
        if (from.bytesAvailable() > 0 && to.bytesToWrite() < limits_.bufferBytes) {
            to.write(from.readAll());
        }
    }

    void clientData() {
        if (stage_ == Stage::piping) {
            relay(*client_, target_);
            return;
        }
        // Until the way is open the rest waits in the client's socket.
        if (stage_ != Stage::head) return;
        buffer_ += client_->readAll();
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
            client_->write("HTTP/1.1 200 Connection established\r\n\r\n");
        } else {
            target_.write(request_);
        }
        if (!buffer_.isEmpty()) target_.write(std::exchange(buffer_, {}));
        relay(*client_, target_);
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
            if (!early.isEmpty()) client_->write(early);
            return;
        }
        if (stage_ == Stage::piping) relay(target_, *client_);
    }

    void targetFailed(QAbstractSocket::SocketError) {
        if (stage_ == Stage::connecting || stage_ == Stage::upstreamReply) {
            answer(502, "Bad Gateway");
        }
    }

    void targetGone() {
        if (stage_ == Stage::piping) {
            if (target_.bytesAvailable() > 0) client_->write(target_.readAll());
            finish();
        }
    }

    void clientGone() {
        if (stage_ == Stage::piping && client_->bytesAvailable() > 0) {
            target_.write(client_->readAll());
        }
        finish();
    }

    void timedOut() {
        if (stage_ == Stage::head) {
            answer(408, "Request Timeout");
        } else if (stage_ == Stage::connecting || stage_ == Stage::upstreamReply) {
            answer(504, "Gateway Timeout");
        }
    }

    void answer(int status, const char* reason) {
        if (stage_ == Stage::closing) return;
        client_->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        finish();
    }

    // Both sides closed once what is written has left.
    void finish() {
        if (stage_ == Stage::closing) return;
        stage_ = Stage::closing;
        timer_.stop();
        client_->disconnectFromHost();
        target_.disconnectFromHost();
        QPointer<Forwarding> self(this);
        const auto maybeDone = [self] {
            if (self && self->client_->state() == QAbstractSocket::UnconnectedState &&
                self->target_.state() == QAbstractSocket::UnconnectedState) {
                self->deleteLater();
            }
        };
        connect(client_, &QTcpSocket::stateChanged, this, maybeDone);
        connect(&target_, &QTcpSocket::stateChanged, this, maybeDone);
        maybeDone();
    }

    QTcpSocket* client_;
    QTcpSocket target_;
    std::optional<net::LocalProxy> upstream_;
    const ProxyForwarder::Limits limits_;
    QTimer timer_;
    Stage stage_ = Stage::head;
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
    connect(&server_, &QTcpServer::newConnection, this, &ProxyForwarder::accept);
}

qint64 ProxyForwarder::heldBytes() const {
    qint64 total = 0;
    for (QObject* connection : connections_) total += static_cast<Forwarding*>(connection)->held();
    return total;
}

ProxyForwarder::~ProxyForwarder() {
    ownerLookup_.waitForDone();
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

void ProxyForwarder::accept() {
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        if (connections_.size() + unchecked_.size() >= limits_.maxConnections) {
            core::systemLog("[NimbraWeb] proxy: too many connections; one refused");
            client->write(
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
                "close\r\n\r\n");
            client->disconnectFromHost();
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            continue;
        }
        // Unread until its owner is known, but held to the same bound meanwhile.
        client->setReadBufferSize(limits_.bufferBytes);
        const quint64 id = ++lastLookup_;
        unchecked_.insert(id, client);
        const quint16 peerPort = client->peerPort();
        const quint16 localPort = client->localPort();
        ownerLookup_.start([this, id, peerPort, localPort] {
            const std::optional<unsigned> uid = loopbackPeerUid(peerPort, localPort);
            QMetaObject::invokeMethod(
                this, [this, id, uid] { admit(id, uid); }, Qt::QueuedConnection);
        });
    }
}

void ProxyForwarder::admit(quint64 id, std::optional<unsigned> uid) {
    QTcpSocket* client = unchecked_.take(id);
    if (!client) return;
    if (client->state() != QAbstractSocket::ConnectedState) {
        client->deleteLater();
        return;
    }
    // Unknown counts as foreign.
    if (!uid || *uid != ::getuid()) {
        core::systemLog("[NimbraWeb] proxy: a connection of another user refused");
        client->abort();
        client->deleteLater();
        return;
    }
    auto* forwarding =
        new Forwarding(client, upstream_ ? upstream_() : std::nullopt, limits_, this);
    connections_.insert(forwarding);
    connect(forwarding, &QObject::destroyed, this,
            [this, forwarding] { connections_.remove(forwarding); });
}

}  // namespace nimbra::web
