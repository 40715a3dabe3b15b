#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Shared/Base/Expected.hpp"

namespace nimbra::process {

// What to start: an exact argument vector, working directory and environment (nothing inherited).
struct LaunchSpec {
    std::string executable;
    std::vector<std::string> arguments;  // without the program name
    std::string workingDirectory;
    std::vector<std::string> environment;  // "NAME=value"
    int input = -1;                        // standard input; /dev/null when -1
    // Standard output and standard error to /dev/null instead of the shared pipe.
    bool discardOutput = false;
};

// A launched child whose standard output and standard error share one pipe (unless discarded).
// Signals reach it
// through a pidfd, and only until it has been reaped, so a reused process id is never hit.
// Why a child could not be started.
struct LaunchError {
    std::string message;  // "spawn: No such file or directory"
    int errorNumber = 0;  // the errno behind it
};

class ChildProcess {
public:
    enum class Reason { exit = 1, uncaughtSignal = 2 };

    // Starts the child.
    static Expected<std::shared_ptr<ChildProcess>, LaunchError> launch(const LaunchSpec& spec);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Reading end of the output pipe (-1 when discarded); owned by the child object until taken.
    int takeOutput();
    // Readable once the child has ended; -1 on kernels without pidfds.
    int exitDescriptor() const { return pidfd_; }
    // Whether the child has not ended yet (reaps it without blocking when it has).
    bool running();
    // Blocks until the child has ended and returns its termination status.
    int waitForExit();
    // False when the child still runs after `limit`.
    bool waitForExit(std::chrono::milliseconds limit);
    // Sends `signal` to this child; false once it has ended.
    bool signal(int signal);
    // Exit status for a normal exit, the signal number for an uncaught signal.
    std::optional<int> terminationStatus() const;
    std::optional<Reason> terminationReason() const;

private:
    ChildProcess(pid_t pid, int output, int pidfd) : pid_(pid), output_(output), pidfd_(pidfd) {}
    bool reapLocked();
    void record(int waitStatus);

    const pid_t pid_;
    int output_;
    const int pidfd_;
    mutable std::mutex mutex_;
    std::optional<int> status_;
    std::optional<Reason> reason_;
};

struct RunResult {
    int status = -1;  // -1 when the program could not be launched or was stopped at its limit
    std::string output;
    bool timedOut = false;
    bool signalled = false;  // status is the number of the signal that ended the program
    int launchError = 0;     // errno when the program could not be launched
};

// Runs a program to its end, collecting its combined output. With a limit, a program still
// running when it is reached is killed and the result says so. A stop request kills the program:
// its end of the pipe closes, which ends the wait for its output.
RunResult runToCompletion(const LaunchSpec& spec,
                          std::optional<std::chrono::milliseconds> limit = std::nullopt,
                          const std::stop_token& stop = {});

}  // namespace nimbra::process
