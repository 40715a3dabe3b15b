/*
 * Starts a program with posix_spawn, follows it until it has ended and, for the run-to-the-end
 * case, collects what it prints. launch sets up the descriptors and signal state, then hands the
 * process id, the pipe's reading end and a pidfd to a shared object. Both waits and running() go
 * through reapLocked, the one place that calls waitpid, and signal() checks the status recorded
 * there. A mutex guards that status, so a signal cannot fall between the reaping and its record.
 * runToCompletion builds on this: it drains the pipe first and waits for the exit afterwards.
 */
#include "Shared/Base/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace nimbra::process {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The pointers lead into the strings of `texts`, so that vector must stay alive and unchanged
// until the spawn call has returned. The null at the end is how exec finds the end of the list; an
// empty `texts` gives just that null, an empty environment.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// A result of -1 is no failure of the launch: waiting then falls back to short sleeps and
// signalling to the process id.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    return -1;
#endif
}

// Rounds down to whole milliseconds, so less than one left counts as expired, and caps the value
// so that it fits poll's int: 2500 ms left gives 2500, 90 seconds left gives 60000.
int remainingMs(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                    .count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

}  // namespace

Expected<std::shared_ptr<ChildProcess>, LaunchError> ChildProcess::launch(const LaunchSpec& spec) {
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of other programs started at the same time; the copies
    // that dup2 makes for the child do not carry the flag.
    if (!spec.discardOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        const int number = errno;
        return Unexpected{LaunchError{std::string("pipe: ") + std::strerror(number), number}};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, spec.input, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (spec.discardOutput) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    // The actions run in the order they were added, so this has to follow the dup2 calls, whose
    // source descriptors it closes in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The directory changes before the program is executed, so a relative executable path is
    // looked up from the new directory.
    if (!spec.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, spec.workingDirectory.c_str());

    // The child must not inherit the daemon's blocked signals or ignored SIGPIPE.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The program sees its own path as argument zero.
    std::vector<std::string> argv{spec.executable};
    argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<std::string> envp = spec.environment;
    auto argvPtrs = pointers(argv);
    auto envPtrs = pointers(envp);

    pid_t pid = 0;
    // The error comes back as the return value, not in errno, and the path is used as given
    // without a search through PATH.
    int rc = ::posix_spawn(&pid, spec.executable.c_str(), &actions, &attributes, argvPtrs.data(),
                           envPtrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy of the writing end must go, or reading the output would never reach end of
    // file.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (rc != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        return Unexpected{LaunchError{spec.executable + ": " + std::strerror(rc), rc}};
    }
    // Until it is reaped, which only this object does, the id cannot be reused: the pidfd taken
    // now is sure to name this child.
    return std::shared_ptr<ChildProcess>(new ChildProcess(pid, pipeFds[0], openPidfd(pid)));
}

// Releases the descriptors only; a child that is still running is neither signalled nor reaped
// here.
ChildProcess::~ChildProcess() {
    if (output_ >= 0) ::close(output_);
    if (pidfd_ >= 0) ::close(pidfd_);
}

// After the first call the caller has to close the descriptor; later calls return -1.
int ChildProcess::takeOutput() {
    std::lock_guard guard(mutex_);
    int fd = output_;
    output_ = -1;
    return fd;
}

// Sets status and reason together: an exit with code 3 gives 3 and `exit`, a death by SIGKILL
// gives 9 and `uncaughtSignal`.
void ChildProcess::record(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        status_ = WEXITSTATUS(waitStatus);
        reason_ = Reason::exit;
    } else if (WIFSIGNALED(waitStatus)) {
        status_ = WTERMSIG(waitStatus);
        reason_ = Reason::uncaughtSignal;
    }
}

// True when the child has ended (and is now reaped).
bool ChildProcess::reapLocked() {
    // The caller holds mutex_. Once a status is recorded, waitpid must not be called again,
    // because the id may by then belong to another process.
    if (status_) return true;
    int waitStatus = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &waitStatus, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        record(waitStatus);
    } else if (r < 0) {
        // Not our child any more (reaped elsewhere): nothing to wait for.
        status_ = -1;
        reason_ = Reason::exit;
    }
    return status_.has_value();
}

bool ChildProcess::running() {
    std::lock_guard guard(mutex_);
    return !reapLocked();
}

bool ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
        // Asked before the deadline is checked, so a limit of zero still notices a child that has
        // already ended.
        if (!running()) return true;
        const int left = remainingMs(deadline);
        if (left == 0) return false;
        // The lock is not held while waiting, so others can still ask or signal.
        if (pidfd_ >= 0) {
            // The result of poll is not needed: after a wake-up, an interruption or a timeout the
            // loop asks running() again. This also carries limits beyond the 60-second cap.
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
        }
    }
}

int ChildProcess::waitForExit() {
    while (!waitForExit(std::chrono::milliseconds(60000))) {
    }
    std::lock_guard guard(mutex_);
    // The status is set here, since the timed wait returns true only after reapLocked has recorded
    // one.
    return *status_;
}

// Holding the lock keeps another thread from reaping the child between the check and the sending.
bool ChildProcess::signal(int signal) {
    std::lock_guard guard(mutex_);
    if (status_) return false;
#ifdef SYS_pidfd_send_signal
    if (pidfd_ >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0) == 0;
#endif
    // Not yet reaped, so the id is still this child's.
    return ::kill(pid_, signal) == 0;
}

std::optional<int> ChildProcess::terminationStatus() const {
    std::lock_guard guard(mutex_);
    return status_;
}

// Stays empty until running() or one of the waits has noticed the end; asking here does not reap.
std::optional<ChildProcess::Reason> ChildProcess::terminationReason() const {
    std::lock_guard guard(mutex_);
    return reason_;
}

RunResult runToCompletion(const LaunchSpec& spec, std::optional<std::chrono::milliseconds> limit,
                          const std::stop_token& stop) {
    auto launched = ChildProcess::launch(spec);
    if (!launched)
        return {-1, launched.error().message, false, false, launched.error().errorNumber};
    auto child = std::move(launched).value();
    // If the stop was requested before this point, the callback runs right here. It is declared
    // after `child`, so it is unregistered before the pointer it refers to goes away.
    std::stop_callback killOnStop(stop, [&child] { child->signal(SIGKILL); });
    const auto deadline = SteadyClock::now() + limit.value_or(std::chrono::hours(24 * 365));
    int fd = child->takeOutput();
    std::string output;
    char buf[65536];
    bool timedOut = false;
    // With the output discarded there is nothing to read: only the exit is waited for.
    while (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int ready = limit ? ::poll(&p, 1, remainingMs(deadline)) : ::poll(&p, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            timedOut = true;
            break;
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            output.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // End of file comes when the last copy of the writing end is closed, which can be
            // before or after the child itself ends.
            break;
        }
    }
    if (fd >= 0) ::close(fd);
    // A program may close its output and keep running, so its exit is waited for separately within
    // the time left.
    if (!timedOut && limit && !child->waitForExit(std::chrono::milliseconds(remainingMs(deadline))))
        timedOut = true;
    if (timedOut) {
        child->signal(SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait needs no limit; it also reaps the
        // child. The output read so far is still returned.
        child->waitForExit();
        return {-1, std::move(output), true};
    }
    const int status = child->waitForExit();
    return {status, std::move(output), false,
            child->terminationReason() == ChildProcess::Reason::uncaughtSignal, 0};
}

}  // namespace nimbra::process
