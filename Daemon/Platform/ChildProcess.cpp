/*
 * Starts programs with posix_spawn and keeps track of how they end. launch gives the child a pipe
 * for its output and the object the reading end; running and waitForExit both reap with waitpid
 * and store the result through record, under one mutex. The destructor closes an untaken pipe end
 * but neither ends nor reaps the child, so one of those two has to see it end.
 */
#include "Daemon/Platform/ChildProcess.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbra::daemon::platform {

namespace {

// The pointers lead into the strings themselves, so texts must stay alive and unchanged until the
// spawn returns; the closing null ends the array for exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::launch(const LaunchSpec& spec, std::string& error) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates at 1 and 2 lose the close-on-exec flag, while the original pipe ends close
    // when the program starts.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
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

    std::vector<std::string> argv{spec.executable};
    argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<std::string> envp = spec.environment;
    auto argvPtrs = pointers(argv);
    auto envPtrs = pointers(envp);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, spec.executable.c_str(), &actions, &attributes, argvPtrs.data(), envPtrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    // posix_spawn returns the error number itself rather than through errno.
    if (rc != 0) {
        ::close(pipeFds[0]);
        error = spec.executable + ": " + std::strerror(rc);
        return nullptr;
    }
    return std::shared_ptr<ChildProcess>(new ChildProcess(pid, pipeFds[0]));
}

ChildProcess::~ChildProcess() {
    if (output_ >= 0) ::close(output_);
}

int ChildProcess::takeOutput() {
    std::lock_guard guard(mutex_);
    // Later calls get -1, and whoever took the descriptor has to close it.
    int fd = output_;
    output_ = -1;
    return fd;
}

// Call with mutex_ held. Exit code 15 and death by SIGTERM both store 15, so only reason_ tells
// them apart.
void ChildProcess::record(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        status_ = WEXITSTATUS(waitStatus);
        reason_ = Reason::exit;
    } else if (WIFSIGNALED(waitStatus)) {
        status_ = WTERMSIG(waitStatus);
        reason_ = Reason::uncaughtSignal;
    }
}

bool ChildProcess::running() {
    std::lock_guard guard(mutex_);
    if (status_) return false;
    int waitStatus = 0;
    pid_t r = ::waitpid(pid_, &waitStatus, WNOHANG);
    if (r == pid_) record(waitStatus);
    // ECHILD means there is no child left to reap: it counts as ended though no status is known.
    return !status_ && !(r < 0 && errno == ECHILD);
}

int ChildProcess::waitForExit() {
    // The lock is held for the whole wait, so takeOutput and the status getters block until the
    // child ends.
    std::lock_guard guard(mutex_);
    while (!status_) {
        int waitStatus = 0;
        pid_t r = ::waitpid(pid_, &waitStatus, 0);
        if (r == pid_) {
            record(waitStatus);
        } else if (r < 0 && errno != EINTR) {
            // No status can come any more, so -1 is stored to end the loop.
            status_ = -1;
            reason_ = Reason::exit;
        }
    }
    return *status_;
}

std::optional<int> ChildProcess::terminationStatus() const {
    std::lock_guard guard(mutex_);
    return status_;
}

std::optional<ChildProcess::Reason> ChildProcess::terminationReason() const {
    std::lock_guard guard(mutex_);
    return reason_;
}

RunResult runToCompletion(const LaunchSpec& spec) {
    std::string error;
    auto child = ChildProcess::launch(spec, error);
    if (!child) return {-1, error};
    int fd = child->takeOutput();
    std::string output;
    char buf[65536];
    // Reads to the end of the pipe before waiting, since a child with more output than the pipe
    // holds would block in its write and never exit. A grandchild that keeps the pipe open delays
    // the end as well.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            output.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return {child->waitForExit(), std::move(output)};
}

}  // namespace nimbra::daemon::platform
