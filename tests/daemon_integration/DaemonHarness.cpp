/*
 * Starts the daemon as a child process, in its own namespaces when run as root, and talks to it
 * over its Unix socket. RunningDaemon prepares the environment and a private engine copy, starts a
 * DaemonProcess and returns once the socket accepts connections; its destructor stops the daemon
 * first and then the engines left over. DaemonProcess owns the child's pid and records when it has
 * been reaped, after which the pid must not be signalled. Waits are polled against a steady-clock
 * deadline. Client holds one connection for several exchanges, while ask makes a single request on
 * its own.
 */
#include "DaemonHarness.hpp"

#include "Shared/Base/DaemonExchange.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace nimbra::test {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The result points into texts and ends with the null that exec calls require, so texts must stay
// alive and unchanged while it is used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Takes copies because posix_spawn wants writable strings. A negative outFd leaves the child with
// the caller's standard output and error.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
        // The duplicates do not inherit close-on-exec, so they survive into the program while the
        // original pipe ends close.
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    }
    auto a = pointers(argv);
    auto e = pointers(env);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report it through errno.
    if (rc != 0) throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Sets up the namespaces in the forked child and runs the daemon; only system calls from here on.
[[noreturn]] void execIsolated(char** argv, char** envp, const char* resolvConf) {
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    // Each setup step has its own exit status, 120 to 123, from which the parent works out the
    // step that failed. A failed exec ends with 127, outside that range.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) ::_exit(120);
    // Has to come before the bind mount: with shared propagation the mount over resolv.conf could
    // reach the host's mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(121);
    if (::mount(resolvConf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) ::_exit(122);
    // The socket only serves as a handle for the interface ioctls; nothing is sent through it.
    int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::memcpy(request.ifr_name, "lo", 3);
    if (probe < 0 || ::ioctl(probe, SIOCGIFFLAGS, &request) != 0) ::_exit(123);
    // A new network namespace starts with its loopback down. The flags are read first so that
    // setting IFF_UP keeps the others.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(probe, SIOCSIFFLAGS, &request) != 0) ::_exit(123);
    ::close(probe);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

int exitStatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

// Returns the exit status, -1 after a signal or a failed waitpid, and nullopt while the process
// still runs. The process is looked at before the clock, so a zero timeout still checks once. Any
// status returned for an ended child means it is reaped and cannot be waited for again.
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

// Collects output until it ends or the timeout passes, then allows 5 more seconds for the exit
// before killing the program. A killed program gives -1 together with the output read so far.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The parent's write end is closed right after this; while it stayed open, read would not
    // report the end of the output.
    pid_t pid = spawn(argv, env, fds[1]);
    ::close(fds[1]);
    std::string output;
    char buf[4096];
    auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The remaining time is worked out anew each round, so a program that prints in small
        // pieces cannot stretch the timeout.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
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

DaemonProcess::DaemonProcess(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env) {
    pid_ = spawn(argv, env, -1);
}

DaemonProcess::DaemonProcess(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, const fs::path& resolvConf) {
    // Everything the child needs is built before the fork: in a copy of a process with several
    // threads, allocating memory could deadlock.
    std::vector<std::string> argvCopy = argv, envCopy = env;
    auto a = pointers(argvCopy);
    auto e = pointers(envCopy);
    const std::string source = resolvConf.string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) execIsolated(a.data(), e.data(), source.c_str());
    // A child that could not make its namespaces ends at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A single look without waiting. Status 121, for example, is reported as step 1. Other early
    // exits pass here and show up when RunningDaemon waits for the socket. The child is already
    // reaped when this throws, which matters because the destructor does not run then.
    if (auto status = waitExit(std::chrono::milliseconds(0));
        status && *status >= 120 && *status <= 123)
        throw std::runtime_error("cannot isolate the daemon (step " +
                                 std::to_string(*status - 120) + ")");
}

DaemonProcess::~DaemonProcess() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Returns -2 when the daemon still runs 15 seconds after SIGTERM; it stays unreaped then, and the
// destructor kills it.
int DaemonProcess::terminate() {
    if (reaped_) return -1;  // its pid may belong to another process by now
    ::kill(pid_, SIGTERM);
    return waitExit(std::chrono::seconds(15)).value_or(-2);
}

// The real status is handed out once. Later calls return -1, so a caller that needs it must keep
// the first result.
std::optional<int> DaemonProcess::waitExit(std::chrono::milliseconds timeout) {
    if (reaped_) return -1;
    auto status = waitWithTimeout(pid_, timeout);
    if (status) reaped_ = true;
    return status;
}

// Namespaces and mounts need root, and the bind mount needs an existing /etc/resolv.conf as its
// target.
bool canIsolate() {
    return ::geteuid() == 0 && fs::exists("/etc/resolv.conf");
}

RunningDaemon::RunningDaemon(std::vector<std::string> extraEnv,
                             std::optional<std::string> singbox) {
    // value_or evaluates its argument even when singbox is given, so the engine copy is made in
    // dir either way.
    std::vector<std::string> env = {"NIMBRA_SOCKET=" + socket().string(),
                                    "NIMBRA_WORKDIR=" + workDir().string(),
                                    "NIMBRA_SINGBOX=" + singbox.value_or(privateEngine(dir))};
    // The stand-in engine's markers ride in the configurations the tests send.
    env.push_back("NIMBRA_FAKE_ENGINE_MARKERS=1");
    // Appended, not merged: a name already set above would be in the list twice.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    isolated_ = canIsolate();
    if (isolated_) {
        // Never the host's system bus: systemd-resolved there would change the host's DNS.
        bool hasBus = std::any_of(env.begin(), env.end(), [](const std::string& v) {
            return v.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0;
        });
        // The variable is set to a path where no bus listens, since D-Bus clients fall back to the
        // default system bus when it is unset.
        if (!hasBus)
            env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir.path / "no-bus").string());
        // The file must be complete before the start, as the child mounts it over
        // /etc/resolv.conf.
        std::ofstream(resolvConf()) << originalResolvConf;
        process.emplace(std::vector<std::string>{NIMBRA_DAEMON_BIN}, env, resolvConf());
    } else {
        process.emplace(std::vector<std::string>{NIMBRA_DAEMON_BIN}, env);
    }
    // On a throw from here the destructor of RunningDaemon does not run, but the process member is
    // destroyed and kills the daemon.
    if (!waitForListening(socket()))
        throw std::runtime_error("daemon did not listen on its socket");
}

RunningDaemon::~RunningDaemon() {
    // The daemon goes first, so that it can stop its engine and clean up itself.
    if (process) process->terminate();
    // An engine left behind would keep the namespace alive.
    for (pid_t pid : processesRunning(engine())) ::kill(pid, SIGKILL);
}

// Compares the exe link of each numeric /proc entry. The link of a deleted executable gets a
// suffix and no longer matches, so the file must still exist. Processes that vanish or cannot be
// read give an empty path and are passed over.
std::vector<pid_t> processesRunning(const fs::path& path) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        if (fs::read_symlink(entry.path() / "exe", linkError) == path)
            out.push_back(std::stoi(name));
    }
    return out;
}

std::optional<gid_t> effectiveGroup(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Gid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        unsigned long real = 0, effective = 0;
        // The line lists the real, effective, saved and file system ids in that order; the second
        // one is wanted.
        if (fields >> real >> effective) return static_cast<gid_t>(effective);
    }
    return std::nullopt;
}

// The condition is tested before the clock, so it runs at least once, and it must bear being
// called repeatedly.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool waitForListening(const fs::path& socket, std::chrono::milliseconds timeout) {
    // The socket file appears at bind, a moment before the daemon listens on it.
    auto deadline = Clock::now() + timeout;
    // Each round makes a new Client, because one whose connection failed does not try again. The
    // successful one is dropped at once, so the daemon sees a short connection before the test's
    // own.
    while (!Client(socket).connected()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string privateEngine(const TempDir& dir) {
    fs::path engine = dir.path / "sing-box";
    std::error_code ec;
    // copy_file fails on an existing target, so a second call for the same directory returns the
    // copy already there.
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

Client::Client(const fs::path& socket) : connection_(socket.string()) {}

Client::~Client() = default;

void Client::close() {
    connection_.close();
}

// write returns an error or nothing, so an empty result means success.
bool Client::send(const std::string& bytes) {
    return !connection_.write(bytes).has_value();
}

std::optional<std::string> Client::readLine(std::chrono::milliseconds timeout) {
    // The timeout is passed in seconds, 1500 ms as 1.5. Zero and negative values are raised to 1
    // ms.
    connection_.setTimeout(
        std::chrono::duration<double>(std::max(timeout, std::chrono::milliseconds(1))).count());
    std::string line;
    if (connection_.readLine(line)) return std::nullopt;
    return line;
}

std::optional<nlohmann::json> Client::readJson(std::chrono::milliseconds timeout) {
    auto line = readLine(timeout);
    if (!line) return std::nullopt;
    // A line that is not valid JSON throws, and does not come back as nullopt.
    return nlohmann::json::parse(*line);
}

// A failed send, a timeout and a closed connection all give null, so comparing with an expected
// reply fails cleanly.
nlohmann::json Client::request(const nlohmann::json& req) {
    if (!send(req.dump() + "\n")) return nullptr;
    return readJson().value_or(nullptr);
}

bool Client::closedByPeer(std::chrono::milliseconds timeout) {
    pollfd p{connection_.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char c;
    // poll also wakes at the end of the stream, where read returns 0. Bytes already buffered count
    // as data still sent. If a byte does arrive it is consumed, so after a false result the next
    // line may be incomplete.
    return connection_.pending().empty() && ::read(connection_.fd(), &c, 1) == 0;
}

nlohmann::json ask(const fs::path& socket, const nlohmann::json& req) {
    auto result = protocol::exchange(req, socket.string(), 10.0);
    return result.delivered() ? std::move(result.reply) : nlohmann::json(nullptr);
}

// A file that cannot be opened gives an empty string, just like an empty one.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

json engineConfig(json markers) {
    json config = {
        {"log", {{"level", "warn"}, {"output", "/tmp/elsewhere.log"}}},
        {"inbounds", json::array({{{"type", "tun"}, {"tag", "tun-in"}}})},
        {"outbounds", json::array({{{"type", "vless"}, {"tag", "proxy"}, {"server", "192.0.2.10"}},
                                   {{"type", "direct"}, {"tag", "direct"}}})}};
    // Without markers the key is left out altogether.
    if (!markers.empty()) config["fake_sing_box"] = markers;
    return config;
}

json connectRequest(const json& config, bool killSwitch) {
    return {{"cmd", "connect"},
            {"config", config},
            {"control_hosts", {"192.0.2.11"}},
            {"kill_switch", killSwitch}};
}

bool nftAvailable() {
    // Only this fixed path counts; an nft elsewhere on the search path is not found.
    return ::access("/usr/sbin/nft", X_OK) == 0;
}

}  // namespace nimbra::test
