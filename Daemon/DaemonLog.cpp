#include "Daemon/DaemonLog.hpp"

// Placeholder until the daemon log lands: accepts every call and keeps nothing.
namespace nimbra::daemon {

void DaemonLog::wipeLegacyLogs(const std::filesystem::path&) {}
void DaemonLog::setup(const std::filesystem::path&) {}
void DaemonLog::write(const std::string&) {}
void DaemonLog::detail(const std::string&) {}
std::vector<std::string> DaemonLog::details() { return {}; }

}  // namespace nimbra::daemon
