#pragma once

#include "Daemon/Clock.hpp"
#include "Daemon/Platform/PeerCredentials.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nimbra::daemon {

// Accepts connections on listening unix sockets and answers newline-framed JSON requests,
// one reply line per request line. Handler calls run one at a time, in the order they come.
class SocketServer : public std::enable_shared_from_this<SocketServer> {
public:
    using Handler = std::function<nlohmann::json(const nlohmann::json&)>;
    using Interrupt = std::function<void(const nlohmann::json&)>;
    using PeerCheck = std::function<bool(const platform::PeerCredentials&)>;

    struct Options {
        // The system clock when empty.
        std::shared_ptr<Clock> clock;
        // platform::peerAllowed when empty.
        PeerCheck peerAllowed;
    };

    static constexpr std::size_t maxPending = 4194304;
    static constexpr std::size_t readChunk = 65536;
    static constexpr std::size_t maxPathBytes = 103;
    // Each session is a thread; past this many, a new connection is refused.
    static constexpr std::size_t maxSessions = 64;
    // One user (root included) cannot take every slot and shut the others out.
    static constexpr std::size_t maxSessionsPerUid = maxSessions / 2;
    // Request bytes one user may have read and not yet answered: one request of the largest size
    // and the read that finds it too large.
    static constexpr std::size_t uidBufferShare = maxPending + readChunk;
    // The same across all sessions. Parsing makes a document many times its size, and freed
    // memory does not always go back to the system, so this is what bounds the daemon's memory.
    static constexpr std::size_t bufferBudget = 2 * uidBufferShare;
    // A connection with no request for this long is closed. The application sends its request
    // as soon as it has connected; the time a request spends being handled does not count.
    static constexpr std::chrono::seconds idleLimit{60};
    // A request line not finished this long after its first bytes is closed.
    static constexpr std::chrono::seconds partialLimit{10};
    // Deeper documents are refused before a tree is built: copying or printing one recurses.
    static constexpr std::size_t maxDepth = 64;
    // A tree costs far more than its text: a 4 MiB line of empty objects would make some 270 MB.
    // The application's largest document (a connect with every server) holds a few thousand.
    static constexpr std::size_t maxValues = 200000;
    // A session buffer grown past this by a large request is given back once the line is handled.
    static constexpr std::size_t keptBuffer = 262144;

    static std::shared_ptr<SocketServer> create(Handler handler, Interrupt interrupt);
    static std::shared_ptr<SocketServer> create(Handler handler, Interrupt interrupt,
                                                Options options);
    ~SocketServer();

    // Creates the own listening socket at path (mode 0660, group "nimbra-vpn" when it exists)
    // and serves it. Throws DaemonError.
    void listen(const std::string& path);
    // Starts one accept thread per listening descriptor; returns at once.
    void serve(const std::vector<int>& fds);
    // Closes the handler queue: requests not yet started are refused ({"ok":false}) and so is
    // every later one; returns once the request being handled has its reply.
    void shutdown();

    // Open sessions, and those of them blocked on their client (waiting for a request, the rest
    // of one, or for a reply to be taken).
    std::size_t sessionCount() const;
    std::size_t waitingSessions() const;
    // Request bytes read and not yet answered, across all sessions.
    std::size_t bufferedBytes() const;

    static std::string response(const nlohmann::json& reply);
    static bool write(int fd, const std::string& bytes);
    // The request object of one line, or the error reply it gets instead.
    static nlohmann::json parseRequest(std::string_view line, bool& refused);
    // Shrinks a buffer that a large request left big and trims the heap; true when it did.
    static bool releaseBuffer(std::string& buffer);

private:
    class Sessions;
    class HandlerLine;
    struct Admission;

    SocketServer(Handler handler, Interrupt interrupt, Options options);

    static void acceptLoop(const std::weak_ptr<SocketServer>& weak, int listenFd);
    static void session(const std::weak_ptr<SocketServer>& weak,
                        const std::shared_ptr<Sessions>& sessions, const Admission& admission,
                        const std::optional<platform::PeerCredentials>& peer);
    // Starts the session thread of an accepted connection, or refuses the connection.
    void startSession(const std::weak_ptr<SocketServer>& weak, int fd);
    // Handles the complete lines at the front of buffer; false when a reply could not be written.
    static bool handleLines(const std::weak_ptr<SocketServer>& weak, Sessions& sessions,
                            const Admission& admission, std::string& buffer, bool& answered);
    nlohmann::json dispatch(const nlohmann::json& request);

    Handler handler_;
    Interrupt interrupt_;
    PeerCheck peerAllowed_;
    std::unique_ptr<HandlerLine> handlerLine_;
    std::vector<int> listenFds_;
    std::vector<std::thread> acceptThreads_;
    // Shared with the session threads, which do not keep the server alive.
    std::shared_ptr<Sessions> sessions_;
};

}  // namespace nimbra::daemon
