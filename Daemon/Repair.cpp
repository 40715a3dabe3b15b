#include "Daemon/Repair.hpp"

#include "Daemon/KillSwitch.hpp"
#include "Daemon/SystemDNS.hpp"

namespace nimbra::daemon {

void repairLeftovers(SystemDNS& systemDns, KillSwitch& killSwitch) {
    systemDns.restoreIfStale();
    killSwitch.restoreIfStale();
}

void restoreSystemDns(SystemDNS* systemDns) {
    if (systemDns) systemDns->restore();
}

std::pair<std::string, std::string> systemDnsLastRun(const SystemDNS* systemDns) {
    if (!systemDns) return {};
    return {systemDns->lastBackend(), systemDns->lastTiming()};
}

}  // namespace nimbra::daemon
