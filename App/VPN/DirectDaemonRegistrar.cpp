#include "App/VPN/DirectDaemonRegistrar.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include <QProcessEnvironment>

#include "App/Core/Sleep.hpp"
#include "Shared/Base/DaemonExchange.hpp"

namespace nimbra::vpn {

namespace {

using namespace std::chrono_literals;

// In the child, between fork and exec: only system calls, no allocation.
[[noreturn]] void abandon(const char* step) {
    const char* reason = std::strerror(errno);
    (void)!::write(STDERR_FILENO, step, std::strlen(step));
    (void)!::write(STDERR_FILENO, ": ", 2);
    (void)!::write(STDERR_FILENO, reason, std::strlen(reason));
    (void)!::write(STDERR_FILENO, "\n", 1);
    ::_exit(126);
}

void enterPrivateNamespaces(const char* resolvConf) {
    // A session of its own: Ctrl-C in the driver's terminal must not end the daemon before the
    // driver has disconnected through it; the registrar ends it with SIGTERM.
    if (::setsid() < 0) abandon("setsid");
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) abandon("unshare");
    // Mounts made here must not spread back to the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) abandon("mount private");
    if (::mount(resolvConf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        abandon("bind resolv.conf");
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) abandon("socket");
    ifreq request{};
    std::memcpy(request.ifr_name, "lo", 3);
    if (::ioctl(probe, SIOCGIFFLAGS, &request) != 0) abandon("loopback flags");
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(probe, SIOCSIFFLAGS, &request) != 0) abandon("loopback up");
    ::close(probe);
}

constexpr const char* systemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

DirectDaemonRegistrar::DirectDaemonRegistrar(Options options, core::Clock& clock)
    : options_(std::move(options)), clock_(clock) {
    // The daemon runs in its own work directory: relative paths would point elsewhere there.
    std::error_code ec;
    for (auto* path : {&options_.daemon, &options_.engine, &options_.runDir})
        *path = std::filesystem::absolute(*path, ec);
}

DirectDaemonRegistrar::~DirectDaemonRegistrar() {
    stop();
}

bool DirectDaemonRegistrar::running() const {
    return daemon_ && daemon_->state() == QProcess::Running;
}

void DirectDaemonRegistrar::stop() {
    if (!daemon_) return;
    if (daemon_->state() != QProcess::NotRunning) {
        // SIGTERM: the daemon ends its engine and lifts its kill switch first.
        daemon_->terminate();
        if (!daemon_->waitForFinished(20000)) {
            daemon_->kill();
            daemon_->waitForFinished(2000);
        }
    }
    daemon_.reset();
}

bool DirectDaemonRegistrar::listening() const {
    return protocol::Connection(socketPath().string(), 1.0).connected();
}

// The daemon named in the pid file, while that process still runs the daemon binary: a number
// reused by another program is never signalled.
std::optional<pid_t> DirectDaemonRegistrar::keptPid(bool started) const {
    std::ifstream in(pidFile());
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return std::nullopt;
    std::error_code ec;
    // Just started, it may not have reached the daemon binary yet.
    if (!started)
        return std::filesystem::exists("/proc/" + std::to_string(pid), ec)
                   ? std::optional<pid_t>(static_cast<pid_t>(pid))
                   : std::nullopt;
    const auto exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec) return std::nullopt;
    const auto daemon = std::filesystem::weakly_canonical(options_.daemon, ec).string();
    // A daemon binary rebuilt since the start shows as deleted; that daemon is still ours.
    if (ec || (exe != daemon && exe != daemon + " (deleted)")) return std::nullopt;
    return static_cast<pid_t>(pid);
}

std::optional<std::string> DirectDaemonRegistrar::startKept() {
    // Everything the children use is made before the fork: after it they only make system calls.
    std::vector<std::string> argv = {options_.daemon.string()};
    std::vector<std::string> env = {
        std::string("PATH=") + systemPath,
        "NIMBRA_SOCKET=" + socketPath().string(),
        "NIMBRA_WORKDIR=" + workDir().string(),
        "NIMBRA_SINGBOX=" + options_.engine.string(),
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (options_.runDir / "no-system-bus").string(),
    };
    auto args = pointers(argv);
    auto envp = pointers(env);
    const std::string resolvConf = resolvConfPath().string();
    const std::string outFile = (options_.runDir / "daemon.out").string();
    const int output = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0) return "cannot write " + outFile + ": " + std::strerror(errno);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(output);
        return std::string("pipe: ") + std::strerror(errno);
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        // The daemon is the child of this short-lived child, so it is nobody's once that ends.
        const pid_t daemon = ::fork();
        if (daemon == 0) {
            const int nothing = ::open("/dev/null", O_RDONLY);
            if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 ||
                ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0)
                abandon("redirect");
            enterPrivateNamespaces(resolvConf.c_str());
            ::execve(args[0], args.data(), envp.data());
            abandon("exec");
        }
        (void)!::write(report[1], &daemon, sizeof daemon);
        ::_exit(daemon < 0 ? 1 : 0);
    }
    ::close(output);
    ::close(report[1]);
    pid_t daemon = -1;
    ssize_t got = -1;
    if (middle > 0) {
        while ((got = ::read(report[0], &daemon, sizeof daemon)) < 0 && errno == EINTR) {
        }
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(report[0]);
    if (got != static_cast<ssize_t>(sizeof daemon) || daemon <= 0)
        return "cannot start " + options_.daemon.string();
    std::ofstream(pidFile(), std::ios::trunc) << daemon << "\n";
    return std::nullopt;
}

void DirectDaemonRegistrar::stopKept() {
    const auto pid = keptPid();
    std::error_code ec;
    std::filesystem::remove(pidFile(), ec);
    if (!pid) return;
    // SIGTERM: the daemon ends its engine and lifts its kill switch first.
    ::kill(*pid, SIGTERM);
    const auto gone = [&] {
        std::error_code missing;
        return !std::filesystem::exists("/proc/" + std::to_string(*pid) + "/exe", missing);
    };
    for (int i = 0; i < 200 && !gone(); ++i) std::this_thread::sleep_for(100ms);
    if (!gone()) ::kill(*pid, SIGKILL);
}

QCoro::Task<DaemonRegistrar::Status> DirectDaemonRegistrar::status() {
    if (options_.keep) co_return listening() ? Status::enabled : Status::notRegistered;
    std::error_code ec;
    co_return running() && std::filesystem::exists(socketPath(), ec) ? Status::enabled
                                                                     : Status::notRegistered;
}

QCoro::Task<std::optional<DaemonRegistrar::RegisterError>>
DirectDaemonRegistrar::registerService() {
    stop();
    if (options_.keep) stopKept();
    if (::geteuid() != 0)
        co_return RegisterError{"the development daemon needs root for its own network namespace"};
    std::error_code ec;
    std::filesystem::create_directories(workDir(), ec);
    std::filesystem::remove(socketPath(), ec);
    {
        // The namespace starts from a copy of the machine's resolver file; the daemon may rewrite
        // it.
        std::ifstream host("/etc/resolv.conf", std::ios::binary);
        std::ofstream copy(resolvConfPath(), std::ios::binary | std::ios::trunc);
        copy << host.rdbuf();
        if (!copy) co_return RegisterError{"cannot write " + resolvConfPath().string()};
    }

    if (options_.keep) {
        if (auto error = startKept()) co_return RegisterError{*error};
        // The socket file comes at bind(), a moment before the daemon listens on it.
        for (int i = 0; i < 100; ++i) {
            if (listening()) co_return std::nullopt;
            if (!keptPid(false)) co_return RegisterError{"the development daemon exited at start"};
            co_await core::sleep(clock_, 100ms);
        }
        stopKept();
        co_return RegisterError{"the development daemon did not listen"};
    }

    QProcessEnvironment environment;
    environment.insert("PATH", systemPath);
    environment.insert("NIMBRA_SOCKET", QString::fromStdString(socketPath().string()));
    environment.insert("NIMBRA_WORKDIR", QString::fromStdString(workDir().string()));
    environment.insert("NIMBRA_SINGBOX", QString::fromStdString(options_.engine.string()));
    // The machine's resolver service would take this namespace's link numbers for its own links.
    environment.insert(
        "DBUS_SYSTEM_BUS_ADDRESS",
        QString::fromStdString("unix:path=" + (options_.runDir / "no-system-bus").string()));

    daemon_ = std::make_unique<QProcess>();
    daemon_->setProgram(QString::fromStdString(options_.daemon.string()));
    daemon_->setProcessEnvironment(environment);
    daemon_->setProcessChannelMode(QProcess::ForwardedChannels);
    const std::string resolvConf = resolvConfPath().string();
    daemon_->setChildProcessModifier([resolvConf] { enterPrivateNamespaces(resolvConf.c_str()); });
    daemon_->start(QIODevice::ReadWrite);
    daemon_->closeWriteChannel();
    if (!daemon_->waitForStarted(10000)) {
        auto error = daemon_->errorString().toStdString();
        daemon_.reset();
        co_return RegisterError{"cannot start " + options_.daemon.string() + ": " + error};
    }

    // The daemon is registered once it listens.
    for (int i = 0; i < 100; ++i) {
        if (std::filesystem::exists(socketPath(), ec)) co_return std::nullopt;
        if (!running()) break;
        co_await core::sleep(clock_, 100ms);
    }
    const bool exited = !running();
    stop();
    co_return RegisterError{exited ? "the development daemon exited at start"
                                   : "the development daemon did not listen"};
}

QCoro::Task<std::optional<std::string>> DirectDaemonRegistrar::unregisterService() {
    stop();
    if (options_.keep) stopKept();
    co_return std::nullopt;
}

}  // namespace nimbra::vpn
