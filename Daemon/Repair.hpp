#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace nimbra::daemon {

class KillSwitch;

// The daemon's calls into the kill switch and the system DNS switch, gathered in one place.

// Undoes what a daemon that ended without cleaning up left behind: the DNS backup first,
// then the kill switch. Called at start-up before the socket is served.
void repairLeftovers(const std::filesystem::path& workDir, KillSwitch& killSwitch);

void restoreSystemDns(const std::filesystem::path& workDir);
// The backend and timing text of the last DNS change, for the timing lines.
std::pair<std::string, std::string> systemDnsLastRun();

}  // namespace nimbra::daemon
