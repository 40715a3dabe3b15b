#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace nimbra::daemon {

class KillSwitch;
class SystemDNS;

// The daemon's calls into the kill switch and the system DNS switch, gathered in one place.

// Undoes what a daemon that ended without cleaning up left behind: the DNS backup first,
// then the kill switch. Called at start-up before the socket is served.
void repairLeftovers(SystemDNS& systemDns, KillSwitch& killSwitch);

void restoreSystemDns(SystemDNS* systemDns);
// The backend and timing text of the last DNS change, for the timing lines.
std::pair<std::string, std::string> systemDnsLastRun(const SystemDNS* systemDns);

}  // namespace nimbra::daemon
