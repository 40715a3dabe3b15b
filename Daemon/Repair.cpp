#include "Daemon/Repair.hpp"

namespace nimbra::daemon {

namespace fs = std::filesystem;

void repairLeftovers(const fs::path& /*workDir*/) {}

bool killSwitchActive(const fs::path& workDir) {
    std::error_code ec;
    return fs::exists(workDir / "killswitch.json", ec);
}

int killSwitchRuleCount(const fs::path& /*workDir*/) { return 0; }

void liftKillSwitch(const fs::path& /*workDir*/) {}

void restoreSystemDns(const fs::path& /*workDir*/) {}

std::pair<std::string, std::string> systemDnsLastRun() { return {"none", ""}; }

}  // namespace nimbra::daemon
