/*
 * Forwards the start-up repair, the DNS restore and the query for the last DNS change to SystemDNS
 * and the kill switch, and keeps no state itself.
 */
#include "Daemon/Repair.hpp"

#include "Daemon/KillSwitch.hpp"
#include "Daemon/SystemDNS.hpp"

namespace nimbra::daemon {

namespace fs = std::filesystem;

void repairLeftovers(const fs::path& workDir, KillSwitch& killSwitch) {
    SystemDNS::restoreIfStale(workDir);
    killSwitch.restoreIfStale();
}

void restoreSystemDns(const fs::path& workDir) {
    SystemDNS::restore(workDir);
}

std::pair<std::string, std::string> systemDnsLastRun() {
    return {SystemDNS::lastBackend(), SystemDNS::lastTiming()};
}

}  // namespace nimbra::daemon
