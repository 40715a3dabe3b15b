#pragma once

#include "Daemon/SerialQueue.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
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

    static std::shared_ptr<SocketServer> create(Handler handler, Interrupt interrupt);
    ~SocketServer();

    // Creates the own listening socket at path (mode 0660, group "nimbra-vpn" when it exists)
    // and serves it. Throws DaemonError.
    void listen(const std::string& path);
    // Starts one accept thread per listening descriptor; returns at once.
    void serve(const std::vector<int>& fds);

    static std::string response(const nlohmann::json& reply);
    static bool write(int fd, const std::string& bytes);

private:
    SocketServer(Handler handler, Interrupt interrupt);

    static void acceptLoop(const std::weak_ptr<SocketServer>& weak, int listenFd);
    static void session(const std::weak_ptr<SocketServer>& weak, int fd);
    // Handles the complete lines at the front of buffer; false when a reply could not be written.
    static bool handleLines(const std::weak_ptr<SocketServer>& weak, int fd, std::string& buffer);
    nlohmann::json dispatch(const nlohmann::json& request);

    Handler handler_;
    Interrupt interrupt_;
    SerialQueue handlerQueue_;
    std::vector<int> listenFds_;
    std::vector<std::thread> acceptThreads_;
};

}  // namespace nimbra::daemon
