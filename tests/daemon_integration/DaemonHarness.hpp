#pragma once

#include "Shared/Base/DaemonExchange.hpp"
#include "tests/fakes/TempDir.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nimbra::test {

// A private temporary directory, removed with everything in it.
struct ProgramResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string output;   // standard output and standard error together
};

// Runs a program with exactly the given environment and waits for it.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Whether daemons can be started in a private network and mount namespace (root only).
bool canIsolate();
#define SKIP_UNLESS_ISOLATED()                                                                     \
    if (!::nimbra::test::canIsolate())                                                             \
    GTEST_SKIP() << "a daemon that connects changes the machine's firewall and DNS; it runs only " \
                    "in a private network and mount namespace, which needs root"

// A daemon process started from the real binary.
class DaemonProcess {
public:
    // Starts NIMBRA_DAEMON_BIN with the environment and arguments given (nothing is inherited).
    DaemonProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    // The same inside a new network namespace (loopback up) and mount namespace in which
    // `resolvConf` is bind-mounted over /etc/resolv.conf. Throws when the namespaces cannot be
    // made.
    DaemonProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::filesystem::path& resolvConf);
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

// A daemon on a self-made socket in a temporary directory, with the stand-in engine. When root,
// it runs in a private network and mount namespace with its own /etc/resolv.conf (resolvConf())
// and without a system bus unless extraEnv names one, so nothing it does reaches the host's
// firewall or DNS; on leaving, it is sent SIGTERM so that it cleans up as it would in service.
// It takes the stand-in engine's markers in configurations.
class RunningDaemon {
public:
    static constexpr const char* originalResolvConf =
        "# from DHCP\nsearch lan\nnameserver 192.0.2.53\n";

    explicit RunningDaemon(std::vector<std::string> extraEnv = {},
                           std::optional<std::string> singbox = std::nullopt);
    ~RunningDaemon();

    std::filesystem::path socket() const { return dir.path / "d.sock"; }
    std::filesystem::path workDir() const { return dir.path / "work"; }
    std::filesystem::path resolvConf() const { return dir.path / "resolv.conf"; }
    std::string engine() const { return dir.path / "sing-box"; }
    bool isolated() const { return isolated_; }

    TempDir dir;
    std::optional<DaemonProcess> process;

private:
    bool isolated_ = false;
};

// Processes whose executable is `path`.
std::vector<pid_t> processesRunning(const std::filesystem::path& path);
// The effective group id of a process; nullopt when it is gone.
std::optional<gid_t> effectiveGroup(pid_t pid);
// Polls `condition` every 50 ms until it holds or the timeout passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

bool waitForPath(const std::filesystem::path& path,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until a connection to the socket succeeds.
bool waitForListening(const std::filesystem::path& socket,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A copy of the stand-in engine inside dir. Every daemon ends the engine processes of its user
// that run from its engine path, so daemons of tests running side by side need their own copy.
std::string privateEngine(const TempDir& dir);

// One client connection for tests of the framing: raw bytes out, reply lines in
// (protocol::Connection underneath).
class Client {
public:
    explicit Client(const std::filesystem::path& socket);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connection_.connected(); }
    bool send(const std::string& bytes);
    // The next reply line (without its line feed); nullopt on timeout or when the daemon closed.
    std::optional<std::string> readLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::optional<nlohmann::json> readJson(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends one request line and reads its reply.
    nlohmann::json request(const nlohmann::json& req);
    // True when the daemon has closed the connection (and sent nothing more) within the timeout.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void close();

private:
    protocol::Connection connection_;
};

// The daemon's answer to {"cmd": "ping"}.
inline const nlohmann::json pong = {{"ok", true}, {"pong", true}};

// A stand-in engine configuration the daemon accepts; `markers` tell fake-sing-box how to
// misbehave (the daemon takes them from tests only). Its log section names a file of its own,
// which the daemon must not take over.
nlohmann::json engineConfig(nlohmann::json markers = nlohmann::json::object());
nlohmann::json connectRequest(const nlohmann::json& config, bool killSwitch = false);
bool nftAvailable();

// One request on a fresh connection (protocol::exchange); null when no reply object came.
nlohmann::json ask(const std::filesystem::path& socket, const nlohmann::json& req);

std::string readFile(const std::filesystem::path& path);

}  // namespace nimbra::test
