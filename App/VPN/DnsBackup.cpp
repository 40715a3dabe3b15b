/*
 * Builds the engine's JSON for a loop-back VLESS inbound that tells DNS legs apart by user and
 * sends each to the primary or backup resolver address. Traffic leaves through a leg's outbound,
 * re-enters at the inbound, and there routeRules picks its exit and real address. The three JSON
 * builders share one port and UUID list, so their output must come from the same object, with the
 * same failover flag for outbounds and routeRules. httpsAnswers and reportLine stand apart: they
 * probe the resolvers for a log line.
 */
#include "App/VPN/DnsBackup.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>

#include <openssl/rand.h>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "App/VPN/ControlBypass.hpp"

namespace nimbra::vpn {

namespace {

// Bounds one probe; reportLine may run two in turn, so its default probe can take about 8 s.
constexpr std::chrono::milliseconds kProbeTimeout{4000};

std::string legTag(std::string_view name) {
    return "dns-" + std::string(name);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Indices into users() of the legs in use: all four with fail-over, else the primary remote leg
// alone; a leg without its UUID is left out.
std::vector<std::size_t> selectedLegs(const DnsBackup& backup, bool failover) {
    std::vector<std::size_t> out;
    const auto& users = DnsBackup::users();
    for (std::size_t i = 0; i < users.size() && i < backup.uuids.size(); ++i) {
        if (failover || legTag(users[i].name) == DnsBackup::primaryRemoteTag) out.push_back(i);
    }
    return out;
}

}  // namespace

// The position here is also the index into uuids, so reordering changes which UUID a leg gets. The
// "bootstrap-" and "remote-" prefixes matter too: outbounds() sorts legs into groups by them.
const std::array<DnsBackup::User, 4>& DnsBackup::users() {
    static const std::array<User, 4> table{{
        {"bootstrap-1", {LegKind::bootstrap, false}},
        {"bootstrap-2", {LegKind::bootstrap, true}},
        {"remote-1", {LegKind::remote, false}},
        {"remote-2", {LegKind::remote, true}},
    }};
    return table;
}

// Nothing when no port is free; a failing random source throws out of randomUuid() instead.
std::optional<DnsBackup> DnsBackup::generate() {
    const auto port = ControlBypass::freePort();
    if (!port) return std::nullopt;
    DnsBackup out{*port, {}};
    for (std::size_t i = 0; i < users().size(); ++i) out.uuids.push_back(randomUuid());
    return out;
}

// Lists every user that has a UUID, whatever the fail-over setting; users without a route rule end
// at the final reject in routeRules().
Json DnsBackup::inbound() const {
    Json list = Json::array();
    for (std::size_t i = 0; i < users().size() && i < uuids.size(); ++i) {
        list.push_back(Json{{"name", users()[i].name}, {"uuid", uuids[i]}});
    }
    return Json{{"type", "vless"},
                {"tag", inboundTag},
                {"listen", "127.0.0.1"},
                {"listen_port", port},
                {"users", std::move(list)}};
}

Json DnsBackup::outbounds(std::string_view primary, bool failover) const {
    Json out = Json::array();
    const auto legs = selectedLegs(*this, failover);
    for (const std::size_t i : legs) {
        out.push_back(Json{{"type", "vless"},
                           {"tag", legTag(users()[i].name)},
                           {"server", "127.0.0.1"},
                           {"server_port", port},
                           {"uuid", uuids[i]}});
    }
    // Without fail-over no bootstrap leg is selected, so no rule names the direct outbound and it
    // can be left out.
    if (!failover) return out;
    // One URL serves both members of a group: the route rules override the destination, so the
    // test through "dns-remote-2" reaches the backup address although the URL names the primary.
    const std::string probeUrl = "https://" + std::string(primary) + "/";
    const std::pair<std::string_view, std::string_view> groups[] = {
        {bootstrapPickTag, "bootstrap-"},
        {remotePickTag, "remote-"},
    };
    for (const auto& [tag, prefix] : groups) {
        Json members = Json::array();
        for (const std::size_t i : legs) {
            if (startsWith(users()[i].name, prefix)) members.push_back(legTag(users()[i].name));
        }
        out.push_back(Json{{"type", "urltest"},
                           {"tag", tag},
                           {"outbounds", std::move(members)},
                           {"url", probeUrl},
                           {"interval", "30s"}});
    }
    out.push_back(Json{{"type", "direct"}, {"tag", directTag}});
    return out;
}

// With primary A and backup B, "bootstrap-1" goes direct to A and "remote-2" goes through
// remoteVia to B. If backup is empty, the backup legs use A as well.
Json DnsBackup::routeRules(std::string_view primary, const std::optional<std::string>& backup,
                           std::string_view remoteVia, bool failover) const {
    Json out = Json::array();
    for (const std::size_t i : selectedLegs(*this, failover)) {
        const Leg leg = users()[i].leg;
        out.push_back(Json{
            {"inbound", Json::array({inboundTag})},
            {"auth_user", Json::array({users()[i].name})},
            {"action", "route"},
            {"outbound", leg.kind == LegKind::bootstrap ? directTag : remoteVia},
            {"override_address", leg.backup && backup ? std::string_view(*backup) : primary},
        });
    }
    // Must stay last: rules match in order, and this one takes whatever else enters the inbound,
    // which would otherwise fall through to the rules after these.
    out.push_back(Json{{"inbound", Json::array({inboundTag})}, {"action", "reject"}});
    return out;
}

DnsBackup::Addresses DnsBackup::addresses(const data::DnsResolverSpec& resolver) {
    const auto& servers = resolver.servers;
    Addresses out;
    out.primary = servers.empty() ? defaultServer : servers.front();
    if (servers.size() >= 2) out.backup = servers[1];
    // backup may be set while failover is false, when the provider is the one without fail-over;
    // failover decides.
    out.failover = resolver.provider != providerWithoutFailover && servers.size() >= 2;
    return out;
}

std::vector<std::string> DnsBackup::usedAddresses(const data::DnsResolverSpec& resolver) {
    if (resolver.provider != providerWithoutFailover && resolver.servers.size() > 1) {
        return resolver.servers;
    }
    // Unlike addresses(), an empty server list stays empty here and no default is filled in.
    if (resolver.servers.empty()) return {};
    return {resolver.servers.front()};
}

QCoro::Task<bool> DnsBackup::httpsAnswers(QString host) {
    const QUrl url(QStringLiteral("https://") + host + QStringLiteral("/"), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) co_return false;
    QNetworkAccessManager session;
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(kProbeTimeout.count()));
    // Declared after session so that it is destroyed first; the manager owns its replies and would
    // otherwise delete this one before the unique_ptr does.
    std::unique_ptr<QNetworkReply> reply(session.head(request));
    co_await qCoro(reply.get()).waitForFinished(kProbeTimeout);
    // Any status, an error status included, is an answer.
    const bool answered =
        reply->isFinished() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (reply->isRunning()) reply->abort();
    co_return answered;
}

// Both arguments are taken by value because they must survive the suspensions. The backup is
// probed only after the primary fails, and the result is text alone: nothing is switched here.
QCoro::Task<std::string> DnsBackup::reportLine(data::DnsResolverSpec resolver, Probe probe) {
    if (!probe) probe = [](QString host) { return httpsAnswers(std::move(host)); };
    if (resolver.provider == providerWithoutFailover || resolver.servers.size() < 2) {
        co_return "dns backup address: none for this provider";
    }
    if (co_await probe(QString::fromStdString(resolver.servers[0]))) {
        co_return "dns backup address: standing by (primary answers)";
    }
    if (co_await probe(QString::fromStdString(resolver.servers[1]))) {
        co_return "dns: primary resolver did not answer, using the backup";
    }
    co_return "dns: neither address answers";
}

std::string DnsBackup::randomUuid() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("secure random source failed");
    // Sets the version 4 and variant bits of a random UUID: 0xff becomes 0x4f in byte 6 and 0xbf
    // in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace nimbra::vpn
