#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbra::daemon::platform {

// Process inspection through /proc.
std::vector<pid_t> listProcessIds();
// Real user id of the process.
std::optional<uid_t> processUid(pid_t pid);
// Path of the process's executable (the kernel's view; " (deleted)" when it was removed).
std::optional<std::string> processExecutable(pid_t pid);

}  // namespace nimbra::daemon::platform
