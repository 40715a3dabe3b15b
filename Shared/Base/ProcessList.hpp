#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nimbra::process {

// Process inspection through /proc.
std::vector<pid_t> listProcessIds();
// Real user id of the process.
std::optional<uid_t> processUid(pid_t pid);
// Path of the process's executable (the kernel's view; " (deleted)" when it was removed).
std::optional<std::string> processExecutable(pid_t pid);

// The TCP ports on which the process itself holds a socket listening at 127.0.0.1 (seen in its
// own network namespace); empty when its descriptors cannot be read.
std::set<int> loopbackListeningPorts(pid_t pid);

// A pidfd for the process, -1 when it is gone or pidfds are not available. Signals sent through
// it reach that process only, never one that reuses its id later.
int openPidfd(pid_t pid);
// Sends `signal` through the pidfd; false once the process has ended.
bool signalPidfd(int pidfd, int signal);
// Waits until the process behind the pidfd has ended; false when it still runs after `limit`.
bool waitPidfd(int pidfd, std::chrono::milliseconds limit);

}  // namespace nimbra::process
