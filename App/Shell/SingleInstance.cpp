#include "App/Shell/SingleInstance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "Shared/Qt/GroupFolder.hpp"

namespace nimbra::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kLongestLine = 64;
// A later launch writes its request as soon as it is connected; a peer that holds the connection
// longer without a whole line is cut off.
constexpr std::chrono::seconds kPeerGrace{2};

std::chrono::milliseconds left(Clock::time_point deadline) {
    const auto rest =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(rest, std::chrono::milliseconds(0));
}

}  // namespace

std::filesystem::path SingleInstance::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / "eu.nimbra-vpn.mac.app";
    return std::filesystem::path(QDir::tempPath().toStdString()) /
           ("eu.nimbra-vpn.mac.app-" + std::to_string(::geteuid()));
}

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lock_ >= 0) ::close(lock_);
}

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds wait) {
    if (!shared::GroupFolder::ensurePrivateFolder(folder_)) {
        error_ = folder_.string() + " is not a private folder of this user";
        return Role::Unavailable;
    }
    // Never inherited: a child (the service tunnel's engine) must not keep the lock after us.
    lock_ = ::open((folder_ / lockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0) {
        error_ = std::string("cannot open the instance lock: ") + std::strerror(errno);
        return Role::Unavailable;
    }
    if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
        listen();
        return Role::Primary;
    }
    if (errno != EWOULDBLOCK) {
        error_ = std::string("cannot take the instance lock: ") + std::strerror(errno);
        return Role::Unavailable;
    }
    ::close(lock_);
    lock_ = -1;
    return askRunning(wait);
}

bool SingleInstance::listen() {
    // Whatever is left at the socket's name belonged to an instance that has ended: we hold the
    // lock.
    std::error_code ignored;
    std::filesystem::remove(socketPath(), ignored);
    server_ = std::make_unique<QLocalServer>();
    if (!server_->listen(QString::fromStdString(socketPath().string()))) {
        // This process stays the one instance; later launches cannot reach it and say so.
        error_ = "cannot listen on " + socketPath().string() + ": " +
                 server_->errorString().toStdString();
        return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::answer);
    return true;
}

void SingleInstance::answer() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kPeerGrace, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kLongestLine) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kLongestLine + 1);
            if (line == showRequest) {
                emit showRequested();
                socket->write(shownAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

SingleInstance::Role SingleInstance::askRunning(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    const QString path = QString::fromStdString(socketPath().string());
    // The running instance may be starting and not listen yet: try again until the deadline.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(int(left(deadline).count()))) {
            socket.write(showRequest);
            socket.waitForBytesWritten(int(left(deadline).count()));
            QByteArray line;
            while (!line.endsWith('\n') && line.size() <= kLongestLine &&
                   (socket.bytesAvailable() > 0 ||
                    socket.waitForReadyRead(int(left(deadline).count()))))
                line += socket.readLine(kLongestLine + 1 - line.size());
            if (line == shownAnswer) return Role::Secondary;
        }
        if (left(deadline).count() == 0) break;
        std::this_thread::sleep_for(std::min(left(deadline), std::chrono::milliseconds(100)));
    }
    error_ = "another instance holds " + (folder_ / lockName).string() + " but does not answer";
    return Role::Unanswered;
}

}  // namespace nimbra::shell
