#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>

#include "App/Data/Net/Session.hpp"

namespace nimbra::web {

// The embedded pages' one proxy (the web engine takes one for the whole process): an HTTP proxy
// on 127.0.0.1 that opens each connection directly, or through the upstream proxy that
// `upstream` names at the time the connection comes (the service tunnel's local proxy while a
// page needs it), authenticating to it. CONNECT tunnels any port; an absolute-form request is
// sent on as one request with "Connection: close". Only connections of this user's own processes
// are served; the owner is looked up on a thread of the forwarder's own, and a connection waits
// unread until it is known. Each way of a connection ends on its own: a side that shuts only its
// sending side still gets what the other sends. A connection to the forwarder itself, by any
// name, is refused. Main thread.
class ProxyForwarder : public QObject {
    Q_OBJECT

public:
    using Upstream = std::function<std::optional<net::LocalProxy>()>;

    // What one connection may hold and wait for, and how many may live at once.
    struct Limits {
        // Bytes a side may hold unread, and a side's unsent bytes above which the other side is
        // no longer read.
        qint64 bufferBytes = 1024 * 1024;
        std::chrono::milliseconds headTimeout{15000};
        // Until bytes flow: the connection, and the upstream's answer to it.
        std::chrono::milliseconds connectTimeout{15000};
        // How long bytes may wait without moving for the far end, or for a client that has
        // finished sending, before the connection is dropped with a reset. A far end that
        // neither reads nor closes would otherwise hold its slot for good; a client still
        // connected may idle or read slowly.
        std::chrono::milliseconds stallTimeout{30000};
        int maxConnections = 64;
    };

    explicit ProxyForwarder(Upstream upstream, QObject* parent = nullptr);
    ProxyForwarder(Upstream upstream, Limits limits, QObject* parent = nullptr);
    ~ProxyForwarder() override;

    // Listens on a free port of 127.0.0.1; false when it cannot.
    bool listen();
    quint16 port() const;

    // The uid owning the loopback TCP connection from `peerPort` to `localPort`; none when
    // unknown. Reads the whole socket table: any thread but the main one.
    static std::optional<unsigned> loopbackPeerUid(quint16 peerPort, quint16 localPort);

    int liveConnections() const { return static_cast<int>(connections_.size()); }
    // Bytes the live connections hold in memory, read or waiting to be sent.
    qint64 heldBytes() const;

private:
    // Hands each connection over as its bare descriptor: a client that shuts only its sending
    // side is served on it, where a QTcpSocket would close both ways.
    class Server : public QTcpServer {
    public:
        std::function<void(qintptr)> incoming;

    protected:
        void incomingConnection(qintptr descriptor) override { incoming(descriptor); }
    };

    void accept(qintptr descriptor);
    // Serves the connection `id` when `uid` is this user's; refuses it otherwise.
    void admit(quint64 id, std::optional<unsigned> uid);

    Upstream upstream_;
    Limits limits_;
    Server server_;
    QSet<QObject*> connections_;
    // Descriptors of the connections whose owner is being looked up, by the number of their
    // lookup.
    QHash<quint64, int> unchecked_;
    quint64 lastLookup_ = 0;
    // Declared last, so destroyed first: no lookup outlives what it reports to.
    QThreadPool ownerLookup_;
};

}  // namespace nimbra::web
