#include "App/VPN/DirectDaemonRegistrar.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

#include <QProcessEnvironment>

#include "App/Core/Sleep.hpp"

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

QCoro::Task<DaemonRegistrar::Status> DirectDaemonRegistrar::status() {
    std::error_code ec;
    co_return running() && std::filesystem::exists(socketPath(), ec) ? Status::enabled
                                                                     : Status::notRegistered;
}

QCoro::Task<std::optional<DaemonRegistrar::RegisterError>>
DirectDaemonRegistrar::registerService() {
    stop();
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

    QProcessEnvironment environment;
    environment.insert("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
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
    co_return std::nullopt;
}

}  // namespace nimbra::vpn
