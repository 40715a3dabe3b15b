#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbra::daemon {

// Whether the command line asks for the exec-as-gid mode (program, flag, group id, path, ...).
bool isExecAsGid(int argc, char** argv);
// Group id in unsigned 32-bit decimal, an optional leading "+" allowed.
std::optional<gid_t> parseGroupId(const std::string& text);
// Sets the group id and replaces the process with argv[3]; returns only the exit status of a
// failure.
int execAsGid(int argc, char** argv);

// The directory of the running executable, symbolic links resolved.
std::filesystem::path executableDir(const char* argv0);

// Ends engine processes of the daemon's user that an earlier daemon left behind.
void terminateOrphanedSingbox(const std::string& path);

// Listening descriptors that systemd handed over under the given name. Throws DaemonError.
std::vector<int> systemdSockets(const std::string& name);

}  // namespace nimbra::daemon
