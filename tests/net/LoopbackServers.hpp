#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace nimbra::test {

// A loopback HTTP server that answers every request head with what `answer` makes of it and
// records the heads, for answers the local service does not give (redirects). As a proxy it sees
// the absolute form of each request. Any address of 127.0.0.0/8 makes another host.
class ScriptedServer {
public:
    using Answer = std::function<QByteArray(const QByteArray& target)>;

    explicit ScriptedServer(Answer answer,
                            const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
        : answer_(std::move(answer)) {
        server_.listen(address, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { serve(socket); });
            }
        });
    }
    int port() const { return server_.serverPort(); }
    QByteArray base(const char* scheme = "http") const {
        return QByteArray(scheme) + "://" + server_.serverAddress().toString().toLatin1() + ':' +
               QByteArray::number(port());
    }

    std::vector<QByteArray> heads;
    QTcpSocket* held = nullptr;

private:
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        for (qsizetype end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
            QByteArray head = buffer.left(end);
            qsizetype body = 0;
            if (const qsizetype length = head.indexOf("Content-Length: "); length >= 0) {
                body = head.mid(length + 16).split('\r').front().toInt();
            }
            // The body may follow the head in a later read.
            if (buffer.size() < end + 4 + body) return;
            buffer.remove(0, end + 4 + body);
            const QByteArray target = head.split(' ').value(1);
            heads.push_back(std::move(head));
            // An empty answer holds the request until the test writes to `held`.
            if (const QByteArray answer = answer_(target); answer.isEmpty()) {
                held = socket;
            } else {
                socket->write(answer);
            }
        }
    }

    Answer answer_;
    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

// Answers every request with `head` and then `total` body bytes of `fill`, written a piece at a
// time as the peer takes them (as chunks when `chunked`), so a client that stops reading stops
// the writing. `written` counts the body bytes handed to the connection.
class StreamingServer {
public:
    StreamingServer(QByteArray head, qint64 total, bool chunked)
        : head_(std::move(head)), total_(total), chunked_(chunked) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n") || started_) return;
                    started_ = true;
                    socket->write(head_);
                    pump(socket);
                });
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                                 [this, socket](qint64) { pump(socket); });
            }
        });
    }
    QByteArray base() const {
        return "http://127.0.0.1:" + QByteArray::number(server_.serverPort());
    }

    qint64 written = 0;
    bool complete() const { return written == total_; }

private:
    void pump(QTcpSocket* socket) {
        static constexpr qint64 piece = 64 * 1024;
        while (started_ && written < total_ && socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 4 * piece) {
            const qint64 n = std::min(piece, total_ - written);
            const QByteArray data(n, 'x');
            if (chunked_) {
                socket->write(QByteArray::number(n, 16) + "\r\n" + data + "\r\n");
            } else {
                socket->write(data);
            }
            written += n;
            if (chunked_ && written == total_) socket->write("0\r\n\r\n");
        }
    }

    QByteArray head_;
    qint64 total_;
    bool chunked_;
    bool started_ = false;
    QTcpServer server_;
};

}  // namespace nimbra::test
