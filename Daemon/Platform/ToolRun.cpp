#include "Daemon/Platform/ToolRun.hpp"

#include "Daemon/Platform/ChildProcess.hpp"
#include "Daemon/Utf8.hpp"

#include <cstring>

namespace nimbra::daemon::platform {

ToolRun runTool(const std::string& program, const std::vector<std::string>& args) {
    // Messages in the C locale keep the tool's output stable for the daemon's parsing.
    auto run =
        runToCompletion({program, args, "", {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"}});
    if (run.launchError != 0) {
        return {-1, "cannot start " + program + ": " + std::strerror(run.launchError)};
    }
    ToolRun result;
    result.status = run.signalled ? 128 + run.status : run.status;
    if (isUtf8(run.output)) result.output = std::move(run.output);
    return result;
}

}  // namespace nimbra::daemon::platform
