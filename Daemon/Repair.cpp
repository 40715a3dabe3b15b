#include "Daemon/Repair.hpp"

#include "Daemon/KillSwitch.hpp"
#include "Daemon/SystemDNS.hpp"

namespace nimbra::daemon {

namespace fs = std::filesystem;

void repairLeftovers(const fs::path& workDir, SystemDNS& systemDns) {
    systemDns.restoreIfStale();
    KillSwitch::restoreIfStale(workDir);
}

bool killSwitchActive(const fs::path& workDir) {
    std::error_code ec;
    return fs::exists(workDir / KillSwitch::stateFile, ec);
}

int killSwitchRuleCount(const fs::path& workDir) {
    return KillSwitch::ruleCount(workDir);
}

void liftKillSwitch(const fs::path& workDir) {
    KillSwitch::disable(workDir);
}

void restoreSystemDns(SystemDNS* systemDns) {
    if (systemDns) systemDns->restore();
}

std::pair<std::string, std::string> systemDnsLastRun(const SystemDNS* systemDns) {
    if (!systemDns) return {};
    return {systemDns->lastBackend(), systemDns->lastTiming()};
}

}  // namespace nimbra::daemon
