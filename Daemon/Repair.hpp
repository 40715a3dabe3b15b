#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace nimbra::daemon {

class SystemDNS;

// The daemon's calls into the kill switch and the system DNS switch, gathered in one place.

// Undoes what a daemon that ended without cleaning up left behind: the DNS backup first,
// then the kill switch. Called at start-up before the socket is served.
void repairLeftovers(const std::filesystem::path& workDir, SystemDNS& systemDns);

// Whether the kill switch's state file exists.
bool killSwitchActive(const std::filesystem::path& workDir);
int killSwitchRuleCount(const std::filesystem::path& workDir);
void liftKillSwitch(const std::filesystem::path& workDir);
void restoreSystemDns(SystemDNS* systemDns);
// The backend and timing text of the last DNS change, for the timing lines.
std::pair<std::string, std::string> systemDnsLastRun(const SystemDNS* systemDns);

}  // namespace nimbra::daemon
