/*
 * Runs the service tunnel's engine as a child process, from its document on disk to its exit. A
 * launch writes the document into a private folder, starts the program and registers a socket
 * notifier that reports the exit through the event loop. The caller then waits for the ports,
 * after which the document is deleted. The exit watchers belong to the main thread and keep each
 * watched child reachable until it is reaped, while the current engine sits behind a mutex so that
 * the quit path can signal it.
 */
#include "App/VPN/ServiceTunnelProcess.hpp"
#include "Shared/Base/PrivatePath.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <QSocketNotifier>
#include <QStandardPaths>

#include "App/Data/Stores/AppLog.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "Shared/Base/ChildProcess.hpp"
#include "Shared/Base/PrivatePath.hpp"
#include "Shared/Base/ProcessList.hpp"

namespace nimbra::vpn {

namespace fs = std::filesystem;

namespace {

constexpr const char* workDirectoryName = "eu.nimbra-vpn.mac.service-tunnel";
constexpr const char* failedLine = "service tunnel did not start: ";

// Resolves as much of the path as exists, so a binary that isn't there yet still gets a usable
// path. On an error the path stays as given. killLeftovers() compares two paths that both went
// through here.
fs::path resolved(const fs::path& path) {
    std::error_code ignored;
    fs::path out = fs::weakly_canonical(path, ignored);
    return out.empty() ? path : out;
}

// Closes the descriptor on every way out of a scope. A negative value is allowed and means the
// open failed; copying is forbidden because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Each call makes a fresh connection and closes it again. A refusal, a timeout or any other error
// means "not yet", and success doesn't tell which program is listening.
bool accepts(int port) {
    const Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return false;
    // A full backlog would stall a loopback connect on the main thread; one poll's worth is
    // plenty for a listener that is there.
    const timeval limit{0, 100000};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
           0;
}

// The pause between two looks at the ports. Cancelling ends it at once, inside the canceller's
// own call, so an owner about to go is not left with a wait that resumes after it.
struct PortPause {
    core::Clock& clock;
    core::Clock::Duration duration;
    core::CancelToken ending;

    std::coroutine_handle<> waiting{};
    core::Clock::TimerId timer = 0;
    core::CancelToken::Registration registration{};

    // When already cancelled the coroutine doesn't suspend, so no timer is started.
    bool await_ready() const { return ending.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle) {
        waiting = handle;
        // Whichever of timer and cancellation comes first disarms the other before resuming, since
        // resuming the same handle twice is undefined. The resume comes last because it may end
        // the coroutine, and this object with it.
        timer = clock.startTimer(duration, [this] {
            registration.reset();
            waiting.resume();
        });
        registration = ending.onCancel([this] {
            clock.stopTimer(timer);
            waiting.resume();
        });
    }
    void await_resume() const {}
};

}  // namespace

ServiceTunnelProcess::Engine::Engine(std::shared_ptr<process::ChildProcess> child,
                                     fs::path document, core::Clock& clock)
    : child_(std::move(child)), document_(std::move(document)), clock_(clock) {}

// Covers an engine whose port wait never ran. Dropping the handle sends no signal: the child goes
// on running, and its exit watch holds its own reference to it.
ServiceTunnelProcess::Engine::~Engine() {
    removeDocument();
}

pid_t ServiceTunnelProcess::Engine::pid() const {
    return child_->pid();
}

bool ServiceTunnelProcess::Engine::running() const {
    return child_->running();
}

std::optional<int> ServiceTunnelProcess::Engine::terminationStatus() const {
    return child_->terminationStatus();
}

bool ServiceTunnelProcess::Engine::terminate() {
    // Quit signals the engine and then the route that owns it ends it again: one SIGTERM and one
    // grace are enough.
    if (terminated_.exchange(true) || !child_->signal(SIGTERM)) return false;
    // One that ignores it would hold its ports until logout, with nobody left to ask again.
    clock_.startTimer(terminateGrace, [child = std::weak_ptr(child_)] {
        // The weak pointer keeps an ended child from being held for the grace period, and the
        // Engine itself may be gone by then. running() is asked again because the child may have
        // ended in the meantime.
        if (const auto engine = child.lock(); engine && engine->running()) engine->signal(SIGKILL);
    });
    return true;
}

std::set<int> ServiceTunnelProcess::Engine::listeningPorts() const {
    // Not reaped while it runs, so the id still names this engine.
    if (!child_->running()) return {};
    return process::loopbackListeningPorts(child_->pid());
}

// May be called repeatedly, by the port wait and again by the destructor; only the first call
// unlinks.
void ServiceTunnelProcess::Engine::removeDocument() {
    if (documentRemoved_) return;
    documentRemoved_ = true;
    ::unlink(document_.c_str());
}

ServiceTunnelProcess::ServiceTunnelProcess(core::Clock& clock, data::AppLog& log, fs::path binary,
                                           fs::path workDirectory)
    : clock_(clock),
      log_(log),
      binary_(resolved(binary)),
      workDirectory_(std::move(workDirectory)) {}

// Each notifier is switched off first, so no exit handler runs during destruction. The engines are
// ended one after another and this blocks: with a grace of 3000 ms, two that ignore SIGTERM take
// about 6 s.
ServiceTunnelProcess::~ServiceTunnelProcess() {
    for (auto& [pid, watch] : exitWatchers_) {
        watch.notifier->setEnabled(false);
        if (!watch.child->running()) continue;
        watch.child->signal(SIGTERM);
        if (watch.child->waitForExit(terminateGrace)) continue;
        watch.child->signal(SIGKILL);
        watch.child->waitForExit();
    }
}

fs::path ServiceTunnelProcess::defaultBinaryPath() {
    const auto self = process::processExecutable(::getpid());
    const fs::path dir = self ? fs::path(*self).parent_path() : fs::current_path();
    return resolved(dir / "sing-box");
}

fs::path ServiceTunnelProcess::defaultWorkDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value is ignored and the cache folder used instead, so the location
    // doesn't depend on the current directory.
    if (runtime && runtime[0] == '/') return fs::path(runtime) / workDirectoryName;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return fs::path(cache.toStdString()) / workDirectoryName;
}

void ServiceTunnelProcess::fail(const std::string& why) {
    log_.write(failedLine + why);
}

std::shared_ptr<ServiceTunnelProcess::Engine> ServiceTunnelProcess::launch(
    const data::Json& document, ExitHandler onExit) {
    // The document names the variants' servers and credentials: it is written only into a
    // folder that is this user's alone, and opened through a descriptor of that very folder.
    std::error_code ignored;
    // Errors here and from mkdir, which also fails when the folder already exists, are left to the
    // check below: it judges the folder that was actually opened. O_NOFOLLOW refuses a symbolic
    // link in its place.
    fs::create_directories(workDirectory_.parent_path(), ignored);
    ::mkdir(workDirectory_.c_str(), 0700);
    const Descriptor dir(
        ::open(workDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // The mask includes the set-id and sticky bits, so the mode must be exactly 0700; 0750 and
    // 01700 are both refused.
    if (dir.get() < 0 || ::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid() ||
        (info.st_mode & 07777) != 0700) {
        fail(workDirectory_.string() + " is not a private folder of this user");
        return nullptr;
    }

    std::string bytes;
    try {
        // dump() throws when a text value is not valid UTF-8.
        bytes = document.dump();
    } catch (const data::Json::exception&) {
        fail("config could not be encoded");
        return nullptr;
    }

    const std::string name = "config-" + ControlBypass::token(16) + ".json";
    const fs::path config = workDirectory_ / name;
    {
        // Created relative to the checked folder descriptor, so swapping the folder's path can't
        // redirect the write. O_EXCL refuses a name that is already taken, and mode 0600 applies
        // from the start.
        const Descriptor file(::openat(dir.get(), name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        const bool written = file.get() >= 0 && data::PrivatePath::writeAll(file.get(), bytes);
        if (!written) {
            // Saved first, because unlinkat may change errno before the message is built. The file
            // is removed only if it was opened here; otherwise the name may belong to someone
            // else.
            const int error = errno;
            if (file.get() >= 0) ::unlinkat(dir.get(), name.c_str(), 0);
            fail(config.string() + ": " + std::strerror(error));
            return nullptr;
        }
    }

    // The environment is given in full rather than inherited, and HOME points at the work
    // directory.
    process::LaunchSpec spec{
        binary_.string(),
        {"run", "-c", config.string(), "-D", workDirectory_.string(), "--disable-color"},
        workDirectory_.string(),
        {"HOME=" + workDirectory_.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin"},
    };
    spec.discardOutput = true;
    auto started = process::ChildProcess::launch(spec);
    // No Engine exists yet to remove the document, so it has to be deleted here.
    if (!started) {
        ::unlinkat(dir.get(), name.c_str(), 0);
        fail(started.error().message);
        return nullptr;
    }
    auto child = std::move(started).value();
    // The notifier fires only from the event loop, so `onExit` can't run before launch() has
    // returned the engine to its caller.
    watchExit(child, std::move(onExit));
    return std::make_shared<Engine>(std::move(child), config, clock_);
}

void ServiceTunnelProcess::watchExit(const std::shared_ptr<process::ChildProcess>& child,
                                     ExitHandler onExit) {
    const int fd = child->exitDescriptor();
    // Without an exit descriptor there is nothing to watch: no entry is made and `onExit` is not
    // called.
    if (fd < 0) return;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    const pid_t pid = child->pid();
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [this, child, pid, onExit = std::move(onExit)] {
                         // Reaped here, so the status is known before anyone is told.
                         if (child->running()) return;
                         // The entry leaves the map before the handler runs, so a handler that
                         // launches a new engine can't collide with it, even if the system hands
                         // out the same id again.
                         auto watcher = exitWatchers_.extract(pid);
                         if (!watcher.empty()) {
                             watcher.mapped().notifier->setEnabled(false);
                             // The notifier is the sender of the signal being handled and owns
                             // this lambda. Deleting it at once would destroy `pid` and `onExit`
                             // while they are still needed below.
                             watcher.mapped().notifier.release()->deleteLater();
                         }
                         if (onExit) onExit(pid);
                     });
    exitWatchers_[pid] = ExitWatch{std::move(notifier), child};
}

// The parameters are taken by value because the coroutine outlives the call; its own reference
// keeps the engine alive across each pause.
QCoro::Task<> ServiceTunnelProcess::waitForPorts(std::vector<int> ports,
                                                 std::shared_ptr<Engine> engine,
                                                 core::CancelToken ending) {
    const auto deadline = clock_.now() + portWait;
    // Cancellation is tested first, so after a cancel neither the clock nor this object is touched
    // again. With 4000 ms in all and 100 ms per pause, there are at most about 40 rounds.
    while (!ending.isCancelled() && clock_.now() < deadline && engine->running()) {
        // Stops at the first port that doesn't accept. An empty list passes at once.
        if (std::all_of(ports.begin(), ports.end(), accepts)) break;
        // A named local in the coroutine's frame, so the timer and cancel callbacks can point to
        // it while the coroutine is suspended.
        PortPause pause{clock_, portPoll, ending};
        co_await std::move(pause);
    }
    engine->removeDocument();
}

// Nothing here exempts engines launched by this object, which match the same checks, so call it
// before the first launch.
void ServiceTunnelProcess::killLeftovers() {
    const uid_t user = ::getuid();
    const pid_t self = ::getpid();
    for (const pid_t pid : process::listProcessIds()) {
        if (pid <= 1 || pid == self) continue;
        // Held before the checks, so the signal reaches the process that was checked or nobody.
        const Descriptor pidfd(process::openPidfd(pid));
        if (pidfd.get() < 0) continue;
        // The kernel names the executable by its real path: a different file name rules a
        // process out before the costlier checks, which run for every process there is.
        const auto executable = process::processExecutable(pid);
        if (!executable || fs::path(*executable).filename() != binary_.filename()) continue;
        if (process::processUid(pid) != user) continue;
        if (resolved(*executable) != binary_) continue;
        log_.write("service tunnel: leftover sing-box from a previous launch — terminating");
        process::signalPidfd(pidfd.get(), SIGTERM);
    }
}

void ServiceTunnelProcess::setCurrent(std::shared_ptr<Engine> engine) {
    std::lock_guard guard(pidLock_);
    // Replacing the engine doesn't end the previous one. If this was its last handle, its
    // destructor runs under the lock, which works because it doesn't take pidLock_.
    current_ = std::move(engine);
}

std::optional<pid_t> ServiceTunnelProcess::pid() const {
    std::lock_guard guard(pidLock_);
    if (!current_) return std::nullopt;
    return current_->pid();
}

bool ServiceTunnelProcess::terminateCurrent() {
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard guard(pidLock_);
        // The copy keeps the engine alive after the lock is released, so terminate() runs without
        // holding up setCurrent() or pid().
        engine = current_;
    }
    return engine && engine->terminate();
}

}  // namespace nimbra::vpn
