#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nimbra::daemon::platform {

// What to start: an exact argument vector, working directory and environment (nothing inherited).
struct LaunchSpec {
    std::string executable;
    std::vector<std::string> arguments;  // without the program name
    std::string workingDirectory;
    std::vector<std::string> environment;  // "NAME=value"
};

// A launched child whose standard output and standard error share one pipe.
class ChildProcess {
public:
    enum class Reason { exit = 1, uncaughtSignal = 2 };

    // Starts the child; on failure returns null and sets error to a description.
    static std::shared_ptr<ChildProcess> launch(const LaunchSpec& spec, std::string& error);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Reading end of the output pipe; owned by the child object until taken.
    int takeOutput();
    // Whether the child has not ended yet (reaps it without blocking when it has).
    bool running();
    // Blocks until the child has ended and returns its termination status.
    int waitForExit();
    // Exit status for a normal exit, the signal number for an uncaught signal.
    std::optional<int> terminationStatus() const;
    std::optional<Reason> terminationReason() const;

private:
    explicit ChildProcess(pid_t pid, int output) : pid_(pid), output_(output) {}
    void record(int waitStatus);

    pid_t pid_;
    int output_;
    mutable std::mutex mutex_;
    std::optional<int> status_;
    std::optional<Reason> reason_;
};

struct RunResult {
    int status = -1;  // -1 when the program could not be launched
    std::string output;
};

// Runs a program to its end, collecting its combined output.
RunResult runToCompletion(const LaunchSpec& spec);

}  // namespace nimbra::daemon::platform
