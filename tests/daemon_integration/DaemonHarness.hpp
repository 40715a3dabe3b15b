#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbra::test {

// A private temporary directory, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

struct ProgramResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string output;   // standard output and standard error together
};

// Runs a program with exactly the given environment and waits for it.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A daemon process started from the real binary.
class DaemonProcess {
public:
    // Starts NIMBRA_DAEMON_BIN with the environment and arguments given (nothing is inherited).
    DaemonProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends SIGTERM and returns the exit status (-1 for anything but a normal exit).
    int terminate();
    // Waits for the process to end by itself; nullopt when it still runs after the timeout.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A daemon on a self-made socket in a temporary directory, with the stand-in engine.
class RunningDaemon {
public:
    explicit RunningDaemon(std::vector<std::string> extraEnv = {}, std::optional<std::string> singbox = std::nullopt);

    std::filesystem::path socket() const { return dir.path / "d.sock"; }
    std::filesystem::path workDir() const { return dir.path / "work"; }

    TempDir dir;
    std::optional<DaemonProcess> process;
};

bool waitForPath(const std::filesystem::path& path, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until a connection to the socket succeeds.
bool waitForListening(const std::filesystem::path& socket, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A copy of the stand-in engine inside dir. Every daemon ends the engine processes of its user
// that run from its engine path, so daemons of tests running side by side need their own copy.
std::string privateEngine(const TempDir& dir);

// One client connection.
class Client {
public:
    explicit Client(const std::filesystem::path& socket);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // The next reply line (without its line feed); nullopt on timeout or when the daemon closed.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::optional<nlohmann::json> readJson(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends one request line and reads its reply.
    nlohmann::json request(const nlohmann::json& req);
    // True when the daemon has closed the connection (and sent nothing more) within the timeout.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void close();

private:
    int fd_ = -1;
    std::string pending_;
};

// One request on a fresh connection.
nlohmann::json ask(const std::filesystem::path& socket, const nlohmann::json& req);

std::string readFile(const std::filesystem::path& path);

}  // namespace nimbra::test
