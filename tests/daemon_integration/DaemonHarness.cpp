#include "DaemonHarness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace nimbra::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "nimbra-it-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    }
    auto a = pointers(argv);
    auto e = pointers(env);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int exitStatusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

std::optional<int> waitWithTimeout(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return exitStatusOf(status);
        if (r < 0) return -1;
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = spawn(argv, env, fds[1]);
    ::close(fds[1]);
    std::string output;
    char buf[4096];
    auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    auto status = waitWithTimeout(pid, std::chrono::seconds(5));
    if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return {status.value_or(-1), output};
}

DaemonProcess::DaemonProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    pid_ = spawn(argv, env, -1);
}

DaemonProcess::~DaemonProcess() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

int DaemonProcess::terminate() {
    ::kill(pid_, SIGTERM);
    return waitExit(std::chrono::seconds(15)).value_or(-2);
}

std::optional<int> DaemonProcess::waitExit(std::chrono::milliseconds timeout) {
    if (reaped_) return -1;
    auto status = waitWithTimeout(pid_, timeout);
    if (status) reaped_ = true;
    return status;
}

RunningDaemon::RunningDaemon(std::vector<std::string> extraEnv, std::optional<std::string> singbox) {
    std::vector<std::string> env = {"NIMBRA_SOCKET=" + socket().string(), "NIMBRA_WORKDIR=" + workDir().string(),
                                    "NIMBRA_SINGBOX=" + singbox.value_or(privateEngine(dir))};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    process.emplace(std::vector<std::string>{NIMBRA_DAEMON_BIN}, env);
    if (!waitForListening(socket())) throw std::runtime_error("daemon did not listen on its socket");
}

bool waitForListening(const fs::path& socket, std::chrono::milliseconds timeout) {
    // The socket file appears at bind, a moment before the daemon listens on it.
    auto deadline = Clock::now() + timeout;
    while (!Client(socket).connected()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string privateEngine(const TempDir& dir) {
    fs::path engine = dir.path / "sing-box";
    std::error_code ec;
    if (!fs::exists(engine, ec)) fs::copy_file(NIMBRA_FAKE_SINGBOX_BIN, engine);
    return engine.string();
}

bool waitForPath(const fs::path& path, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::error_code ec;
    while (!fs::exists(path, ec)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Client::Client(const fs::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket.string();
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

Client::~Client() { close(); }

void Client::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Client::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> Client::readLine(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    char buf[65536];
    for (;;) {
        if (auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<nlohmann::json> Client::readJson(std::chrono::milliseconds timeout) {
    auto line = readLine(timeout);
    if (!line) return std::nullopt;
    return nlohmann::json::parse(*line);
}

nlohmann::json Client::request(const nlohmann::json& req) {
    if (!send(req.dump() + "\n")) return nullptr;
    return readJson().value_or(nullptr);
}

bool Client::closedByPeer(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char c;
    return pending_.empty() && ::read(fd_, &c, 1) == 0;
}

nlohmann::json ask(const fs::path& socket, const nlohmann::json& req) {
    Client client(socket);
    return client.request(req);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace nimbra::test
