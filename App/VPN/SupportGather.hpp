#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "App/Data/Support/SupportExport.hpp"
#include "App/Data/Support/SupportReport.hpp"
#include "App/VPN/DnsBackup.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::app {
class AppSettings;
}

namespace nimbra::data {
class AppLog;
class DeviceIdentity;
class EventLog;
class LocalizationProvider;
class TunnelErrorRelay;
}  // namespace nimbra::data

namespace nimbra::vpn {

class DaemonClient;
class VpnManager;

// Collects what a support log holds from the application's stores and the daemon. Main thread.
struct SupportGather {
    // The daemon's answers: each gives nothing (absent, empty) when the daemon does not answer.
    struct Daemon {
        std::function<QCoro::Task<std::optional<Json>>()> status;
        std::function<QCoro::Task<std::vector<std::string>>(int lines, bool previous)> engineLog;
        std::function<QCoro::Task<std::vector<std::string>>(int lines)> details;

        // Through the connection manager, as the application asks.
        static Daemon of(VpnManager& manager);
        // Straight to a daemon client, with the manager's commands and time-outs (the tool).
        static Daemon of(std::shared_ptr<DaemonClient> client);
    };

    struct Sources {
        Daemon daemon;
        data::AppLog& log;
        data::EventLog& events;
        // The journal's texts come from its English bundle.
        const data::LocalizationProvider& texts;
        // The relay holding this run's last error; none outside the application.
        data::TunnelErrorRelay* errors = nullptr;
        const app::AppSettings& settings;
        const data::DeviceIdentity& identity;
        std::string site;
        std::string server = "auto";
        std::string appVersion;
        DnsBackup::Probe probe = {};
        data::SupportReport::System system = data::SupportReport::System::thisMachine();
    };

    static constexpr int engineLines = 1000;
    static constexpr int daemonLines = 100;

    static QCoro::Task<data::SupportExport::Parts> parts(Sources sources);
};

}  // namespace nimbra::vpn
