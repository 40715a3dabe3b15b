#pragma once

#include <string>
#include <vector>

namespace nimbra::daemon::platform {

// The outcome of one run of an outside tool: its exit status and what it wrote.
struct ToolRun {
    int status = -1;     // exit status; -1 when it could not be started, 128 + signal when killed
    std::string output;  // standard output and standard error as one text; "" when not UTF-8
};

// Runs `program` (an absolute path, never looked up, no shell) with `args`, its standard
// output and error on one pipe, and waits for it. The child gets a fixed minimal environment
// and none of the caller's descriptors beyond the pipe; `input` is its standard input.
ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = {});

}  // namespace nimbra::daemon::platform
