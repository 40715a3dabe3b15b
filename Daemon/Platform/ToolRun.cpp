#include "Daemon/Platform/ToolRun.hpp"

#include "Daemon/Utf8.hpp"
#include "Shared/Base/ChildProcess.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbra::daemon::platform {

ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& input) {
    // A file in memory rather than a pipe: the tool reads it at its own pace and no writer
    // thread can block on a tool that stops reading.
    int inputFd = -1;
    if (!input.empty()) {
        inputFd = ::memfd_create("nimbra-tool-input", MFD_CLOEXEC);
        if (inputFd < 0 ||
            ::write(inputFd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
            ::lseek(inputFd, 0, SEEK_SET) != 0) {
            const int error = errno;
            if (inputFd >= 0) ::close(inputFd);
            return {-1, "cannot pass input to " + program + ": " + std::strerror(error)};
        }
    }
    // Messages in the C locale keep the tool's output stable for the daemon's parsing.
    auto run = process::runToCompletion(
        {program, args, "", {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"}, inputFd});
    if (inputFd >= 0) ::close(inputFd);
    if (run.launchError != 0) {
        return {-1, "cannot start " + program + ": " + std::strerror(run.launchError)};
    }
    ToolRun result;
    result.status = run.signalled ? 128 + run.status : run.status;
    if (isUtf8(run.output)) result.output = std::move(run.output);
    return result;
}

}  // namespace nimbra::daemon::platform
