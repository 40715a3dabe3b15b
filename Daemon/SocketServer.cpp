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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace nimbra::daemon {

using nlohmann::json;
using protocol::Failure;
using protocol::failureReply;

namespace {

// Builds the document in the same pass that enforces the limits, so a request is parsed once and
// the first level or value past them stops the parse before the tree grows any further.
class LimitedBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    LimitedBuilder(std::size_t depthLimit, std::size_t valueLimit)
        : depthLimit_(depthLimit), valueLimit_(valueLimit) {}
    bool tooDeep() const { return tooDeep_; }
    bool tooMany() const { return tooMany_; }
    json& root() { return root_; }

    bool null() { return add(json(nullptr)); }
    bool boolean(bool value) { return add(json(value)); }
    bool number_integer(number_integer_t value) { return add(json(value)); }
    bool number_unsigned(number_unsigned_t value) { return add(json(value)); }
    bool number_float(number_float_t value, const string_t&) { return add(json(value)); }
    bool string(string_t& value) { return add(json(std::move(value))); }
    bool binary(binary_t& value) { return add(json(std::move(value))); }
    bool key(string_t& name) {
        slot_ = &(*open_.back())[std::move(name)];
        return true;
    }
    bool start_object(std::size_t) { return enter(json::value_t::object); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(json::value_t::array); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    bool counted() {
        tooMany_ = ++values_ > valueLimit_;
        return !tooMany_;
    }
    // Where the next value goes: the root, the member named last, or the end of an array.
    json* place(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.get_ref<json::array_t&>().push_back(std::move(value));
            return &parent.get_ref<json::array_t&>().back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool add(json&& value) {
        if (!counted()) return false;
        place(std::move(value));
        return true;
    }
    bool enter(json::value_t type) {
        if (!counted()) return false;
        tooDeep_ = open_.size() + 1 > depthLimit_;
        if (tooDeep_) return false;
        open_.push_back(place(json(type)));
        return true;
    }
    bool leave() {
        open_.pop_back();
        return true;
    }

    const std::size_t depthLimit_;
    const std::size_t valueLimit_;
    std::size_t values_ = 0;
    bool tooDeep_ = false;
    bool tooMany_ = false;
    json root_;
    // The containers not yet closed, innermost last; each lives inside the one before it, and
    // an array only ever grows at its end, after its open elements are closed.
    std::vector<json*> open_;
    json* slot_ = nullptr;
};

void nameThread(std::thread& thread, const std::string& name) {
    // The kernel keeps at most 15 bytes of a thread name.
    pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
}

std::string limitText(std::chrono::seconds limit) {
    return std::to_string(limit.count()) + " s";
}

// Why a session waiting on its client is closed when its deadline passes.
const std::string idleCutReason = "no request for " + limitText(SocketServer::idleLimit);
const std::string partialCutReason =
    "request line unfinished for " + limitText(SocketServer::partialLimit);
const std::string replyCutReason = "reply not read for " + limitText(SocketServer::idleLimit);

}  // namespace

struct SocketServer::Admission {
    std::uint64_t id = 0;
    int fd = -1;
    Clock::MonoTime at;
};

// The open sessions: the slots they take, the request bytes they hold, and the deadlines of
// those waiting on their client, which a thread of its own enforces by shutting the socket down.
class SocketServer::Sessions {
public:
    enum class Take { taken, refused, cut };

    explicit Sessions(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
        listener_ = clock_->addAdvanceListener([this] {
            std::lock_guard guard(mutex_);
            reaperWake_.notify_all();
        });
        reaper_ = std::thread([this] { reap(); });
        pthread_setname_np(reaper_.native_handle(), "nimbra-reaper");
    }

    ~Sessions() { stop(); }
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;

    Clock& clock() const { return *clock_; }

    // Ends the deadline thread; open sessions are no longer cut afterwards.
    void stop() {
        {
            std::lock_guard guard(mutex_);
            if (stopping_) return;
            stopping_ = true;
            reaperWake_.notify_all();
        }
        if (reaper_.joinable()) reaper_.join();
        clock_->removeAdvanceListener(listener_);
    }

    // A slot for a new connection, waiting for its first request; empty with the reason when
    // the caps are reached.
    std::optional<Admission> admit(int fd, uid_t uid, std::string& refusal) {
        std::lock_guard guard(mutex_);
        if (entries_.size() >= maxSessions) {
            refusal = "too many connections (" + std::to_string(maxSessions) + ")";
            return std::nullopt;
        }
        auto& ofUid = sessionsOf_[uid];
        if (ofUid >= maxSessionsPerUid) {
            refusal = "too many connections from uid=" + std::to_string(uid) + " (" +
                      std::to_string(maxSessionsPerUid) + ")";
            return std::nullopt;
        }
        ++ofUid;
        const Admission admission{next_++, fd, clock_->monotonicNow()};
        Entry& entry = entries_[admission.id];
        entry.fd = fd;
        entry.uid = uid;
        armLocked(entry, admission.at + idleLimit, idleCutReason);
        return admission;
    }

    // Gives back the slot and the bytes; the descriptor may be closed afterwards.
    void leave(std::uint64_t id) {
        std::lock_guard guard(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        settleLocked(it->second, 0);
        if (--sessionsOf_[it->second.uid] == 0) sessionsOf_.erase(it->second.uid);
        entries_.erase(it);
    }

    void arm(std::uint64_t id, Clock::MonoTime deadline, const std::string& why) {
        std::lock_guard guard(mutex_);
        armLocked(entries_.at(id), deadline, why);
    }

    // The session is busy on its own account (reading what arrived, or handling a request).
    void disarm(std::uint64_t id) {
        std::lock_guard guard(mutex_);
        entries_.at(id).deadline.reset();
    }

    // Counts `bytes` more as held by the session. A session holding nothing waits (until its
    // deadline) for room; one in the middle of a line is refused, so that no two sessions can
    // each hold part of the budget while waiting for the rest.
    Take take(std::uint64_t id, std::size_t bytes, Clock::MonoTime deadline,
              const std::string& why) {
        std::unique_lock lock(mutex_);
        Entry& entry = entries_.at(id);
        for (;;) {
            if (entry.cut) return Take::cut;
            if (bytes <= roomLocked(entry.uid)) {
                entry.deadline.reset();
                settleLocked(entry, entry.held + bytes);
                return Take::taken;
            }
            if (entry.held > 0) return Take::refused;
            armLocked(entry, deadline, why);
            room_.wait(lock);
        }
    }

    // What the session holds once the lines it had were answered, and its next deadline.
    void rest(std::uint64_t id, std::size_t held, Clock::MonoTime deadline,
              const std::string& why) {
        std::lock_guard guard(mutex_);
        Entry& entry = entries_.at(id);
        settleLocked(entry, held);
        armLocked(entry, deadline, why);
    }

    std::size_t count() const {
        std::lock_guard guard(mutex_);
        return entries_.size();
    }
    std::size_t waiting() const {
        std::lock_guard guard(mutex_);
        return static_cast<std::size_t>(
            std::count_if(entries_.begin(), entries_.end(),
                          [](const auto& e) { return e.second.deadline.has_value(); }));
    }
    std::size_t buffered() const {
        std::lock_guard guard(mutex_);
        return buffered_;
    }

private:
    struct Entry {
        int fd = -1;
        uid_t uid = 0;
        std::size_t held = 0;
        std::optional<Clock::MonoTime> deadline;
        const std::string* why = nullptr;
        bool cut = false;
    };

    std::size_t roomLocked(uid_t uid) const {
        auto it = bytesOf_.find(uid);
        const std::size_t ofUid = it == bytesOf_.end() ? 0 : it->second;
        return std::min(bufferBudget - buffered_, uidBufferShare - ofUid);
    }

    void settleLocked(Entry& entry, std::size_t held) {
        auto& ofUid = bytesOf_[entry.uid];
        buffered_ = buffered_ - entry.held + held;
        ofUid = ofUid - entry.held + held;
        if (held < entry.held) room_.notify_all();
        entry.held = held;
        if (ofUid == 0) bytesOf_.erase(entry.uid);
    }

    void armLocked(Entry& entry, Clock::MonoTime deadline, const std::string& why) {
        entry.deadline = deadline;
        entry.why = &why;
        if (deadline < reaperTarget_) reaperWake_.notify_all();
    }

    void reap() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            const auto now = clock_->monotonicNow();
            std::vector<std::string> closed;
            reaperTarget_ = Clock::MonoTime::max();
            for (auto& [id, entry] : entries_) {
                if (!entry.deadline || entry.cut) continue;
                if (*entry.deadline <= now) {
                    // The session's read, write or wait for room ends; it closes the descriptor
                    // after leaving, so the number cannot belong to another connection yet.
                    entry.cut = true;
                    ::shutdown(entry.fd, SHUT_RDWR);
                    closed.push_back("connection from uid=" + std::to_string(entry.uid) +
                                     " closed: " + *entry.why);
                } else {
                    reaperTarget_ = std::min(reaperTarget_, *entry.deadline);
                }
            }
            if (!closed.empty()) {
                room_.notify_all();
                lock.unlock();
                for (const auto& line : closed) DaemonLog::write(line);
                lock.lock();
                continue;
            }
            if (reaperTarget_ == Clock::MonoTime::max()) {
                reaperWake_.wait(lock);
            } else {
                clock_->waitUntil(reaperWake_, lock, reaperTarget_);
            }
        }
    }

    const std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    // Bytes were given back, or a session waiting for them was cut.
    std::condition_variable room_;
    std::condition_variable reaperWake_;
    std::map<std::uint64_t, Entry> entries_;
    std::map<uid_t, std::size_t> sessionsOf_;
    std::map<uid_t, std::size_t> bytesOf_;
    std::size_t buffered_ = 0;
    std::uint64_t next_ = 1;
    Clock::MonoTime reaperTarget_ = Clock::MonoTime::max();
    bool stopping_ = false;
    Clock::ListenerId listener_ = 0;
    std::thread reaper_;
};

// The serial line handler calls wait on. Each call runs on its caller's thread once its turn
// comes, in the order the calls came: handing a request to a worker thread and its reply back
// would cost two thread wake-ups per request, more than a ping itself.
class SocketServer::HandlerLine {
public:
    // Runs `call` in its turn; false when the line was closed before the turn came.
    bool run(const std::function<void()>& call) {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = issued_++;
        changed_.wait(lock, [&] { return closed_ || serving_ == ticket; });
        if (closed_) return false;
        running_ = true;
        lock.unlock();
        struct Done {
            HandlerLine& line;
            ~Done() {
                std::lock_guard guard(line.mutex_);
                line.running_ = false;
                ++line.serving_;
                line.changed_.notify_all();
            }
        } done{*this};
        call();
        return true;
    }

    // Refuses the calls still waiting and every later one; returns once the running call ended.
    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !running_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t issued_ = 0;
    std::uint64_t serving_ = 0;
    bool running_ = false;
    bool closed_ = false;
};

std::shared_ptr<SocketServer> SocketServer::create(Handler handler, Interrupt interrupt) {
    return create(std::move(handler), std::move(interrupt), Options{});
}

std::shared_ptr<SocketServer> SocketServer::create(Handler handler, Interrupt interrupt,
                                                   Options options) {
    return std::shared_ptr<SocketServer>(
        new SocketServer(std::move(handler), std::move(interrupt), std::move(options)));
}

SocketServer::SocketServer(Handler handler, Interrupt interrupt, Options options)
    : handler_(std::move(handler)),
      interrupt_(std::move(interrupt)),
      peerAllowed_(options.peerAllowed ? std::move(options.peerAllowed)
                                       : PeerCheck(platform::peerAllowed)),
      handlerLine_(std::make_unique<HandlerLine>()),
      sessions_(
          std::make_shared<Sessions>(options.clock ? std::move(options.clock) : Clock::system())) {}

SocketServer::~SocketServer() {
    // Wakes the accept threads, which then find the server gone and end.
    for (int fd : listenFds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& thread : acceptThreads_) thread.detach();
    sessions_->stop();
}

void SocketServer::shutdown() {
    handlerLine_->close();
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
    auto peer = platform::PeerCredentials::of(fd);
    // A peer the kernel cannot name is refused by its session; until then it shares one count.
    const uid_t uid = peer ? peer->uid : static_cast<uid_t>(-1);
    std::string refusal;
    auto admission = sessions_->admit(fd, uid, refusal);
    if (!admission) {
        DaemonLog::write(refusal + " — connection refused");
        // A fresh socket's send buffer takes one line; never wait on a client here.
        const std::string line =
            response(failureReply(Failure::badRequest, "too many connections"));
        (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    try {
        std::thread thread([weak, sessions = sessions_, admitted = *admission, peer] {
            session(weak, sessions, admitted, peer);
        });
        nameThread(thread, "nimbra-session-" + std::to_string(fd));
        thread.detach();
    } catch (const std::system_error& error) {
        // Out of tasks (a pids limit, say): drop this connection and give the others time to end.
        sessions_->leave(admission->id);
        ::close(fd);
        DaemonLog::write(std::string("cannot start a session thread: ") + error.code().message() +
                         " — connection closed");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void SocketServer::session(const std::weak_ptr<SocketServer>& weak,
                           const std::shared_ptr<Sessions>& sessions, const Admission& admission,
                           const std::optional<platform::PeerCredentials>& peer) {
    const int fd = admission.fd;
    bool allowed = false;
    if (peer) {
        auto self = weak.lock();
        allowed = self && self->peerAllowed_(*peer);
    }
    if (!allowed) {
        DaemonLog::write(peer ? "refused connection from uid=" + std::to_string(peer->uid) +
                                    " pid=" + std::to_string(peer->pid)
                              : std::string("refused connection: peer unknown"));
        write(fd, response(protocol::failureReply(protocol::Failure::forbidden)));
        sessions->leave(admission.id);
        ::close(fd);
        return;
    }

    Clock& clock = sessions->clock();
    // The idle time runs from the last answered request; a started line has a shorter limit.
    auto lastRequest = admission.at;
    std::optional<Clock::MonoTime> lineStarted;
    auto deadline = [&]() -> std::pair<Clock::MonoTime, const std::string&> {
        if (lineStarted && *lineStarted + partialLimit < lastRequest + idleLimit)
            return {*lineStarted + partialLimit, partialCutReason};
        return {lastRequest + idleLimit, idleCutReason};
    };

    std::string buffer;
    // Not zero-filled: a read only ever exposes the bytes it wrote.
    const auto chunk = std::make_unique_for_overwrite<char[]>(readChunk);
    for (;;) {
        ssize_t n = ::read(fd, chunk.get(), readChunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        sessions->disarm(admission.id);
        const auto [until, why] = deadline();
        const auto taken = sessions->take(admission.id, static_cast<std::size_t>(n), until, why);
        if (taken == Sessions::Take::cut) break;
        if (taken == Sessions::Take::refused) {
            sessions->arm(admission.id, clock.monotonicNow() + idleLimit, replyCutReason);
            write(fd, response(failureReply(Failure::badRequest, "request too large")));
            break;
        }
        buffer.append(chunk.get(), static_cast<std::size_t>(n));
        if (buffer.size() > maxPending) {
            sessions->arm(admission.id, clock.monotonicNow() + idleLimit, replyCutReason);
            write(fd, response(failureReply(Failure::badRequest, "request too large")));
            break;
        }
        bool answered = false;
        if (!handleLines(weak, *sessions, admission, buffer, answered)) break;
        releaseBuffer(buffer);
        const auto now = clock.monotonicNow();
        if (answered) lastRequest = now;
        if (buffer.empty()) {
            lineStarted.reset();
        } else if (answered || !lineStarted) {
            // A line behind a request starts its time once that request has its reply.
            lineStarted = now;
        }
        const auto [next, nextWhy] = deadline();
        sessions->rest(admission.id, buffer.size(), next, nextWhy);
    }
    sessions->leave(admission.id);
    ::close(fd);
}

bool SocketServer::handleLines(const std::weak_ptr<SocketServer>& weak, Sessions& sessions,
                               const Admission& admission, std::string& buffer, bool& answered) {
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
        answered = true;
        sessions.arm(admission.id, sessions.clock().monotonicNow() + idleLimit, replyCutReason);
        ok = write(admission.fd, response(reply));
        sessions.disarm(admission.id);
    }
    buffer.erase(0, start);
    return ok;
}

json SocketServer::parseRequest(std::string_view line, bool& refused) {
    refused = true;
    // JSON text never holds a raw NUL; the parser would stop at it and take the prefix.
    if (line.find('\0') != std::string_view::npos)
        return failureReply(Failure::badRequest, "not a JSON object");
    LimitedBuilder builder(maxDepth, maxValues);
    if (!json::sax_parse(line.begin(), line.end(), &builder)) {
        if (builder.tooMany()) return failureReply(Failure::badRequest, "too many values");
        return failureReply(Failure::badRequest,
                            builder.tooDeep() ? "nested too deeply" : "not a JSON object");
    }
    if (!builder.root().is_object()) return failureReply(Failure::badRequest, "not a JSON object");
    refused = false;
    return std::move(builder.root());
}

bool SocketServer::releaseBuffer(std::string& buffer) {
    if (buffer.capacity() <= keptBuffer || buffer.size() > keptBuffer) return false;
    // shrink_to_fit is only a request; a copy is not.
    std::string(buffer).swap(buffer);
    // Freed blocks of a large request stay in the thread's arena otherwise.
    ::malloc_trim(0);
    return true;
}

std::size_t SocketServer::sessionCount() const {
    return sessions_->count();
}

std::size_t SocketServer::waitingSessions() const {
    return sessions_->waiting();
}

std::size_t SocketServer::bufferedBytes() const {
    return sessions_->buffered();
}

json SocketServer::dispatch(const json& request) {
    interrupt_(request);
    json reply;
    try {
        if (!handlerLine_->run([&] { reply = handler_(request); })) {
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
