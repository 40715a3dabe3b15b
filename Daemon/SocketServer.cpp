#include "Daemon/SocketServer.hpp"

#include "Daemon/DaemonError.hpp"
#include "Daemon/DaemonLog.hpp"
#include "Daemon/Platform/PeerCredentials.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace nimbra::daemon {

using nlohmann::json;
using protocol::Failure;
using protocol::failureReply;

namespace {

// Walks a document without building it and stops at the first level past the limit.
class DepthProbe : public nlohmann::json_sax<json> {
public:
    explicit DepthProbe(std::size_t limit) : limit_(limit) {}
    bool tooDeep() const { return tooDeep_; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool enter() {
        tooDeep_ = ++depth_ > limit_;
        return !tooDeep_;
    }
    bool leave() {
        --depth_;
        return true;
    }

    const std::size_t limit_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
};

void nameThread(std::thread& thread, const std::string& name) {
    // The kernel keeps at most 15 bytes of a thread name.
    pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
}

}  // namespace

std::shared_ptr<SocketServer> SocketServer::create(Handler handler, Interrupt interrupt) {
    return std::shared_ptr<SocketServer>(
        new SocketServer(std::move(handler), std::move(interrupt)));
}

SocketServer::SocketServer(Handler handler, Interrupt interrupt)
    : handler_(std::move(handler)),
      interrupt_(std::move(interrupt)),
      handlerQueue_("eu.nimbra-vpn.mac.daemon.handler") {}

SocketServer::~SocketServer() {
    // Wakes the accept threads, which then find the server gone and end.
    for (int fd : listenFds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& thread : acceptThreads_) thread.detach();
}

void SocketServer::shutdown() {
    handlerQueue_.shutdown();
}

void SocketServer::listen(const std::string& path) {
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw DaemonError::posix("socket");
    if (path.size() > maxPathBytes) {
        ::close(fd);
        throw DaemonError(daemonErrorDomain, 1, "socket path too long");
    }
    // An empty path would bind an abstract socket, which has no file and so no permissions.
    if (path.empty()) {
        ::close(fd);
        errno = ENOENT;
        throw DaemonError::posix("bind");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        auto error = DaemonError::posix("bind");
        ::close(fd);
        throw error;
    }
    // Only root, the daemon's user and the client group may connect; the peer check backs this up.
    if (auto gid = platform::groupId(platform::clientGroup))
        (void)::chown(path.c_str(), static_cast<uid_t>(-1), *gid);
    ::chmod(path.c_str(), 0660);
    if (::listen(fd, 8) != 0) {
        auto error = DaemonError::posix("listen");
        ::close(fd);
        throw error;
    }
    serve({fd});
}

void SocketServer::serve(const std::vector<int>& fds) {
    std::weak_ptr<SocketServer> weak = weak_from_this();
    for (int fd : fds) {
        listenFds_.push_back(fd);
        std::thread thread([weak, fd] { acceptLoop(weak, fd); });
        nameThread(thread, "nimbra-accept-" + std::to_string(fd));
        acceptThreads_.push_back(std::move(thread));
    }
}

void SocketServer::acceptLoop(const std::weak_ptr<SocketServer>& weak, int listenFd) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (weak.expired()) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            if (errno == EINTR) continue;
            DaemonLog::write(std::string("accept failed: ") + std::strerror(errno));
            ::sleep(1);
            continue;
        }
        if (auto self = weak.lock()) self->startSession(weak, fd);
    }
}

void SocketServer::startSession(const std::weak_ptr<SocketServer>& weak, int fd) {
    if (sessions_->load() >= maxSessions) {
        DaemonLog::write("too many connections (" + std::to_string(maxSessions) +
                         ") — connection refused");
        // A fresh socket's send buffer takes one line; never wait on a client here.
        const std::string line =
            response(failureReply(Failure::badRequest, "too many connections"));
        (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    ++*sessions_;
    try {
        std::thread thread([weak, fd, sessions = sessions_] {
            session(weak, fd);
            --*sessions;
        });
        nameThread(thread, "nimbra-session-" + std::to_string(fd));
        thread.detach();
    } catch (const std::system_error& error) {
        // Out of tasks (a pids limit, say): drop this connection and give the others time to end.
        --*sessions_;
        ::close(fd);
        DaemonLog::write(std::string("cannot start a session thread: ") + error.code().message() +
                         " — connection closed");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void SocketServer::session(const std::weak_ptr<SocketServer>& weak, int fd) {
    auto peer = platform::PeerCredentials::of(fd);
    if (!peer || !platform::peerAllowed(*peer)) {
        DaemonLog::write(peer ? "refused connection from uid=" + std::to_string(peer->uid) +
                                    " pid=" + std::to_string(peer->pid)
                              : std::string("refused connection: peer unknown"));
        write(fd, response(protocol::failureReply(protocol::Failure::forbidden)));
        ::close(fd);
        return;
    }

    std::string buffer;
    std::vector<char> chunk(readChunk);
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
        if (buffer.size() > maxPending) {
            write(fd, response(failureReply(Failure::badRequest, "request too large")));
            break;
        }
        if (!handleLines(weak, fd, buffer)) break;
        releaseBuffer(buffer);
    }
    ::close(fd);
}

bool SocketServer::handleLines(const std::weak_ptr<SocketServer>& weak, int fd,
                               std::string& buffer) {
    std::size_t start = 0;
    bool ok = true;
    for (std::size_t end; ok && (end = buffer.find('\n', start)) != std::string::npos;
         start = end + 1) {
        if (end == start) continue;
        bool refused = false;
        json request = parseRequest(std::string_view(buffer).substr(start, end - start), refused);
        json reply;
        if (refused) {
            reply = std::move(request);
        } else {
            auto self = weak.lock();
            if (!self) return false;
            reply = self->dispatch(request);
        }
        ok = write(fd, response(reply));
    }
    buffer.erase(0, start);
    return ok;
}

json SocketServer::parseRequest(std::string_view line, bool& refused) {
    refused = true;
    // JSON text never holds a raw NUL; the parser would stop at it and take the prefix.
    if (line.find('\0') != std::string_view::npos)
        return failureReply(Failure::badRequest, "not a JSON object");
    DepthProbe probe(maxDepth);
    if (!json::sax_parse(line.begin(), line.end(), &probe)) {
        return failureReply(Failure::badRequest,
                            probe.tooDeep() ? "nested too deeply" : "not a JSON object");
    }
    json request = json::parse(line.begin(), line.end(), nullptr, false);
    if (request.is_discarded() || !request.is_object())
        return failureReply(Failure::badRequest, "not a JSON object");
    refused = false;
    return request;
}

bool SocketServer::releaseBuffer(std::string& buffer) {
    if (buffer.capacity() <= keptBuffer || buffer.size() > keptBuffer) return false;
    // shrink_to_fit is only a request; a copy is not.
    std::string(buffer).swap(buffer);
    // Freed blocks of a large request stay in the thread's arena otherwise.
    ::malloc_trim(0);
    return true;
}

json SocketServer::dispatch(const json& request) {
    interrupt_(request);
    json reply;
    try {
        if (!handlerQueue_.sync([&] { reply = handler_(request); })) {
            reply = json::object({{"ok", false}});
        }
    } catch (...) {
        reply = json::object({{"ok", false}});
    }
    return reply;
}

std::string SocketServer::response(const json& reply) {
    std::string line;
    try {
        line = reply.dump();
    } catch (const json::exception&) {
        line = R"({"ok":false})";
    }
    line.push_back('\n');
    return line;
}

bool SocketServer::write(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace nimbra::daemon
