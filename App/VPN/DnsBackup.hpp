#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QString>

#include "App/Data/Models/DnsCatalog.hpp"
#include "Shared/Base/DaemonProtocol.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::vpn {

using data::Json;

// Loop-back DNS legs for one connect: the engine's DNS connections go into local VLESS
// outbounds that come back to a VLESS inbound of the same engine on 127.0.0.1, where each leg is
// pinned to the resolver's primary or backup address; latency-test groups pick the leg that
// answers, so the engine moves to the backup address by itself.
struct DnsBackup {
    enum class LegKind { bootstrap, remote };

    struct Leg {
        LegKind kind = LegKind::bootstrap;
        bool backup = false;
        bool operator==(const Leg&) const = default;
    };

    struct User {
        std::string_view name;
        Leg leg;
    };

    // The primary and backup addresses of a resolver and whether the engine may move between
    // them.
    struct Addresses {
        std::string primary;
        std::optional<std::string> backup;
        bool failover = false;
    };

    static constexpr std::string_view inboundTag = "dns-backup-in";
    static constexpr std::string_view directTag = protocol::dnsDirectTag;
    static constexpr std::string_view bootstrapPickTag = "dns-bootstrap-pick";
    static constexpr std::string_view remotePickTag = "dns-remote-pick";
    static constexpr std::string_view primaryRemoteTag = "dns-remote-1";
    static constexpr std::string_view providerWithoutFailover = "yandex";
    static constexpr const char* defaultServer = "8.8.8.8";

    // "bootstrap-1", "bootstrap-2", "remote-1", "remote-2", in this order.
    static const std::array<User, 4>& users();

    // TCP port of the VLESS inbound on 127.0.0.1.
    int port = 0;
    // One lower-case random UUID per leg, in the order of users().
    std::vector<std::string> uuids;

    bool operator==(const DnsBackup&) const = default;

    // Fresh legs on a free local port; nothing without a free port.
    static std::optional<DnsBackup> generate();

    Json inbound() const;
    Json outbounds(std::string_view primary, bool failover) const;
    Json routeRules(std::string_view primary, const std::optional<std::string>& backup,
                    std::string_view remoteVia, bool failover) const;

    static Addresses addresses(const data::DnsResolverSpec& resolver);
    // Every address of a resolver the tunnel uses.
    static std::vector<std::string> usedAddresses(const data::DnsResolverSpec& resolver);

    // Whether a HEAD request to "https://" + host + "/" gets any HTTP answer within 4 s.
    static QCoro::Task<bool> httpsAnswers(QString host);

    using Probe = std::function<QCoro::Task<bool>(QString host)>;
    // The support report's line on the backup address; `probe` defaults to httpsAnswers.
    static QCoro::Task<std::string> reportLine(data::DnsResolverSpec resolver, Probe probe = {});

    // A random UUID (version 4) in lower-case text.
    static std::string randomUuid();
};

}  // namespace nimbra::vpn
