#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QTcpServer>
#include <QTcpSocket>

#include "App/Core/Completion.hpp"
#include "App/Data/Api.hpp"

namespace nimbra::data::test {

// A loopback HTTP server that is also a proxy: answers every request itself with `status`,
// `headers` and `body`, and keeps each request head as it came, header order included. Another
// address of 127.0.0.0/8 makes another host.
class AnsweringServer {
public:
    explicit AnsweringServer(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost)) {
        server_.listen(address, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { serve(socket); });
            }
        });
    }
    int port() const { return server_.serverPort(); }
    std::string base() const {
        return "http://" + server_.serverAddress().toString().toStdString() + ":" +
               std::to_string(port());
    }

    int status = 200;
    // Extra header lines, each ending in "\r\n".
    QByteArray headers;
    QByteArray body = "{}";
    // Take the request, then close without a word.
    bool drop = false;
    std::vector<QByteArray> heads;
    std::vector<QByteArray> bodies;

private:
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        for (qsizetype end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
            const QByteArray head = buffer.left(end);
            qsizetype length = 0;
            for (const QByteArray& line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:")) {
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
            if (buffer.size() < end + 4 + length) return;
            heads.push_back(head);
            bodies.push_back(buffer.mid(end + 4, length));
            buffer.remove(0, end + 4 + length);
            if (drop) {
                socket->abort();
                return;
            }
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + headers +
                          "Content-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

// A port on 127.0.0.1 that nothing listens on.
inline int closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The service tunnel as the client sees it: hands out the sessions it is given and records
// every call in order ("recent", "session", "note: <trigger>", "stop: <reason>").
class RecordingTunnel final : public ApiTunnel {
public:
    QCoro::Task<std::shared_ptr<net::Session>> recentSession() override {
        calls.push_back("recent");
        co_return std::shared_ptr<net::Session>(recent);
    }
    QCoro::Task<std::shared_ptr<net::Session>> session() override {
        calls.push_back("session");
        if (startEnds) co_return co_await startEnds->wait();
        co_return std::shared_ptr<net::Session>(started);
    }
    void noteSuccess(std::string_view trigger) override {
        calls.push_back("note: " + std::string(trigger));
    }
    void stop(std::string_view reason) override {
        calls.push_back("stop: " + std::string(reason));
        recent.reset();
    }

    std::shared_ptr<net::Session> recent;
    std::shared_ptr<net::Session> started;
    // When set, a start lasts until it is set and hands out its value instead.
    std::optional<core::Completion<std::shared_ptr<net::Session>>> startEnds;
    std::vector<std::string> calls;
};

}  // namespace nimbra::data::test
