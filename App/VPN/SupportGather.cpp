/*
 * Gathers the material of a support log one source after another: local stores are read directly,
 * while the daemon is asked through the three functions of Daemon, so the same sequence works over
 * the connection manager or a bare client. The daemon's status comes first because the report is
 * built from it. A question the daemon leaves unanswered yields an empty part and the gathering
 * goes on.
 */
#include "App/VPN/SupportGather.hpp"

#include <chrono>

#include "App/Data/Models/TunnelErrorRelay.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/DeviceIdentity.hpp"
#include "App/Data/Stores/EventLog.hpp"
#include "App/VPN/DaemonClient.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::vpn {

namespace {

// These equal statusTimeout and logTimeout of the connection manager, 3 and 5. The two pairs are
// separate constants, so a change to one needs the other.
constexpr double supportStatusTimeout = 3;
constexpr double supportLogTimeout = 5;

std::vector<std::string> supportLinesOf(const DaemonClient::Result& result) {
    if (!result.delivered()) return {};
    const auto it = result.reply.find("lines");
    if (it == result.reply.end() || !it->is_array()) return {};
    std::vector<std::string> lines;
    for (const auto& line : *it) {
        // All or nothing: one element that is not text discards the whole list, so a malformed
        // reply is not shown as a shortened log.
        if (!line.is_string()) return {};
        lines.push_back(line.get<std::string>());
    }
    return lines;
}

// Requests are made outside the co_await expression: GCC 12 can destroy argument temporaries
// there twice.
QCoro::Task<std::optional<Json>> supportStatus(std::shared_ptr<DaemonClient> client) {
    auto sending = client->send(Json{{"cmd", "status"}}, supportStatusTimeout);
    const auto result = co_await sending;
    if (!result.delivered()) co_return std::nullopt;
    co_return result.reply;
}

QCoro::Task<std::vector<std::string>> supportLog(std::shared_ptr<DaemonClient> client,
                                                 Json request) {
    auto sending = client->send(std::move(request), supportLogTimeout);
    const auto result = co_await sending;
    co_return supportLinesOf(result);
}

}  // namespace

// The functions hold a plain reference, so the manager must outlive them and the tasks they start.
SupportGather::Daemon SupportGather::Daemon::of(VpnManager& manager) {
    return {[&manager] { return manager.daemonStatus(); },
            [&manager](int lines, bool previous) { return manager.singboxLog(lines, previous); },
            [&manager](int lines) { return manager.daemonDetails(lines); }};
}

// Each function holds its own share of the client, and the coroutines take the pointer by value,
// so the client stays alive while a request is pending.
SupportGather::Daemon SupportGather::Daemon::of(std::shared_ptr<DaemonClient> client) {
    return {[client] { return supportStatus(client); },
            [client](int lines, bool previous) {
                return supportLog(client,
                                  Json{{"cmd", "log"}, {"lines", lines}, {"previous", previous}});
            },
            [client](int lines) {
                return supportLog(client, Json{{"cmd", "log"}, {"lines", lines}, {"daemon", true}});
            }};
}

// `sources` is taken by value into the coroutine, but its stores are references: they must live
// until the task ends.
QCoro::Task<data::SupportExport::Parts> SupportGather::parts(Sources sources) {
    data::SupportReport::Input input;
    input.site = sources.site;
    input.server = sources.server;
    input.status = co_await sources.daemon.status();
    input.appVersion = sources.appVersion;
    input.deviceId = sources.identity.id();
    input.killSwitch = sources.settings.killSwitch();
    input.dns = data::DnsCatalog::spec(sources.settings.dnsResolverId());
    input.splitTunnel = sources.settings.splitTunnel();

    data::SupportExport::Parts parts;
    parts.report = data::SupportReport::lines(input, sources.system);
    parts.dnsLine = co_await DnsBackup::reportLine(input.dns, sources.probe);
    parts.journal = sources.events.exportLines(sources.texts);
    parts.appLog = sources.log.lines();
    if (sources.errors) {
        // The wipe comes before the read, so the exported detail is what remains after it.
        sources.errors->wipeLegacyDetailOnce();
        parts.lastError = sources.errors->detail();
    }
    // The previous run precedes the current one. The requests go out one at a time, each awaited
    // before the next.
    parts.enginePrevious = co_await sources.daemon.engineLog(engineLines, true);
    parts.engineCurrent = co_await sources.daemon.engineLog(engineLines, false);
    parts.daemon = co_await sources.daemon.details(daemonLines);
    co_return parts;
}

}  // namespace nimbra::vpn
