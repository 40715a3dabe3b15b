#include "Daemon/Repair.hpp"

#include "Daemon/KillSwitch.hpp"
#include "Daemon/SystemDNS.hpp"

namespace nimbra::daemon {

namespace fs = std::filesystem;

void repairLeftovers(const fs::path& workDir) {
    SystemDNS::restoreIfStale(workDir);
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

void restoreSystemDns(const fs::path& workDir) {
    SystemDNS::restore(workDir);
}

std::pair<std::string, std::string> systemDnsLastRun() {
    return {SystemDNS::lastBackend(), SystemDNS::lastTiming()};
}

}  // namespace nimbra::daemon
