#pragma once

#include "Daemon/SerialQueue.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nimbra::daemon {

// Accepts connections on listening unix sockets and answers newline-framed JSON requests,
// one reply line per request line. Every handler call runs on one serial queue.
class SocketServer : public std::enable_shared_from_this<SocketServer> {
public:
    using Handler = std::function<nlohmann::json(const nlohmann::json&)>;
    using Interrupt = std::function<void(const nlohmann::json&)>;

    static constexpr std::size_t maxPending = 4194304;
    static constexpr std::size_t readChunk = 65536;
    static constexpr std::size_t maxPathBytes = 103;
    // Each session is a thread; past this many, a new connection is refused.
    static constexpr std::size_t maxSessions = 64;
    // Deeper documents are refused before a tree is built: copying or printing one recurses.
    static constexpr std::size_t maxDepth = 64;
    // A session buffer grown past this by a large request is given back once the line is handled.
    static constexpr std::size_t keptBuffer = 262144;

    static std::shared_ptr<SocketServer> create(Handler handler, Interrupt interrupt);
    ~SocketServer();

    // Creates the own listening socket at path (mode 0660, group "nimbra-vpn" when it exists)
    // and serves it. Throws DaemonError.
    void listen(const std::string& path);
    // Starts one accept thread per listening descriptor; returns at once.
    void serve(const std::vector<int>& fds);
    // Closes the handler queue: requests not yet started are refused ({"ok":false}) and so is
    // every later one; returns once the request being handled has its reply.
    void shutdown();

    static std::string response(const nlohmann::json& reply);
    static bool write(int fd, const std::string& bytes);
    // The request object of one line, or the error reply it gets instead.
    static nlohmann::json parseRequest(std::string_view line, bool& refused);
    // Shrinks a buffer that a large request left big and trims the heap; true when it did.
    static bool releaseBuffer(std::string& buffer);

private:
    SocketServer(Handler handler, Interrupt interrupt);

    static void acceptLoop(const std::weak_ptr<SocketServer>& weak, int listenFd);
    static void session(const std::weak_ptr<SocketServer>& weak, int fd);
    // Starts the session thread of an accepted connection, or refuses the connection.
    void startSession(const std::weak_ptr<SocketServer>& weak, int fd);
    // Handles the complete lines at the front of buffer; false when a reply could not be written.
    static bool handleLines(const std::weak_ptr<SocketServer>& weak, int fd, std::string& buffer);
    nlohmann::json dispatch(const nlohmann::json& request);

    Handler handler_;
    Interrupt interrupt_;
    SerialQueue handlerQueue_;
    std::vector<int> listenFds_;
    std::vector<std::thread> acceptThreads_;
    // Shared with the session threads, which do not keep the server alive.
    std::shared_ptr<std::atomic<std::size_t>> sessions_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace nimbra::daemon
