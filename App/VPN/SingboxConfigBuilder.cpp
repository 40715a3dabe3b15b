/*
 * Turns a tunnel configuration into the complete sing-box JSON document for the VPN. build()
 * parses the servers, sorts them into endpoints and outbounds and settles on the tag that carries
 * traffic by default. Split tunnelling, the service-tunnel exemption, the control bypass and the
 * DNS backup then add their parts to the same lists. Rule order matters, as earlier rules get the
 * first say: a block that prepends its rules later ends up further in front.
 */
#include "App/VPN/SingboxConfigBuilder.hpp"

#include "App/VPN/SplitTunnelRules.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

namespace nimbra::vpn {

namespace {

constexpr int kKeepaliveSeconds = 25;
constexpr const char* kGrpcIdleTimeout = "330s";
constexpr const char* kHoppingPorts = "20000:50000";
constexpr const char* kDirectTag = "direct";

// A missing key or a value that is not a string counts as unequal, so odd server data is passed
// over instead of throwing.
bool hasText(const Json& object, const char* key, std::string_view value) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

void prepareEndpoint(Json& endpoint) {
    // Names the direct outbound that build() adds as soon as there is one endpoint; the two must
    // keep the same tag.
    endpoint["detour"] = kDirectTag;
    const auto peers = endpoint.find("peers");
    if (peers == endpoint.end() || !peers->is_array()) return;
    // All peers are checked before the first is changed, so one malformed entry leaves the whole
    // peer list as it was instead of half updated.
    for (const Json& peer : *peers) {
        if (!peer.is_object()) return;
    }
    for (Json& peer : *peers) {
        // An interval the server data already sets is kept, even 0.
        if (!peer.contains("persistent_keepalive_interval")) {
            peer["persistent_keepalive_interval"] = kKeepaliveSeconds;
        }
    }
}

// A gRPC transport without its own idle time-out gets one, so an idle tunnel is not cut by
// middle boxes; a present value is never overwritten.
void withGrpcKeepalive(Json& outbound) {
    const auto transport = outbound.find("transport");
    if (transport == outbound.end() || !transport->is_object()) return;
    if (hasText(*transport, "type", "grpc") && !transport->contains("idle_timeout")) {
        (*transport)["idle_timeout"] = kGrpcIdleTimeout;
    }
}

void withPortHopping(Json& outbound) {
    // The range takes the place of the single port: server_port 443 becomes server_ports with
    // "20000:50000". An outbound that brings its own ranges is left as it is.
    if (hasText(outbound, "type", "hysteria2") && !outbound.contains("server_ports")) {
        outbound.erase("server_port");
        outbound["server_ports"] = Json::array({kHoppingPorts});
    }
}

// The new items keep their own order in front: [c] with items [a, b] becomes [a, b, c].
void prepend(Json& list, Json items) {
    for (Json& item : list) items.push_back(std::move(item));
    list = std::move(items);
}

void append(Json& list, Json items) {
    for (Json& item : items) list.push_back(std::move(item));
}

const char* dnsType(data::DnsTransport transport) {
    switch (transport) {
        case data::DnsTransport::doh:
            return "https";
        case data::DnsTransport::dot:
            return "tls";
        case data::DnsTransport::dou:
            return "udp";
    }
    // Reached only by a value outside the enumeration.
    return "https";
}

}  // namespace

// Only the first address is used, and an empty list falls back to the default server. The tag
// "remote" is the one that the final DNS entry in build() names.
Json SingboxConfigBuilder::dnsServer(const data::DnsResolverSpec& resolver) {
    return Json{
        {"type", dnsType(resolver.transport)},
        {"tag", "remote"},
        {"server", resolver.servers.empty() ? DnsBackup::defaultServer : resolver.servers.front()}};
}

// Has no detour, so it is asked outside the tunnel and can resolve server names before the tunnel
// is up.
Json SingboxConfigBuilder::bootstrapDnsServer(const data::DnsResolverSpec& resolver) {
    Json server = dnsServer(resolver);
    server["tag"] = "bootstrap";
    return server;
}

Json SingboxConfigBuilder::tunnelDnsServer(const data::DnsResolverSpec& resolver,
                                           const std::string& detour) {
    Json server = dnsServer(resolver);
    // Plain DNS goes over TCP inside the tunnel, so it does not depend on the selected server
    // carrying UDP; the other transports stay as they are.
    if (resolver.transport == data::DnsTransport::dou) server["type"] = "tcp";
    server["detour"] = detour;
    return server;
}

Json SingboxConfigBuilder::build(const TunnelConfig& config,
                                 const std::optional<ControlBypass::Credentials>& bypass,
                                 const std::vector<std::string>& controlHosts,
                                 const std::optional<std::string>& serviceTunnelBinary,
                                 const std::optional<DnsBackup>& dnsBackup,
                                 const SplitTunnelRules::Environment& programs) {
    std::vector<Json> parsed;
    parsed.reserve(config.servers.size());
    for (const TunnelServer& server : config.servers) {
        // The false turns exceptions off: broken JSON comes back as discarded and only that server
        // is dropped.
        Json object = Json::parse(server.outboundJSON, nullptr, false);
        if (!object.is_discarded() && object.is_object()) parsed.push_back(std::move(object));
    }

    std::vector<std::string> tags;
    for (const Json& object : parsed) {
        const auto tag = object.find("tag");
        if (tag != object.end() && tag->is_string()) tags.push_back(tag->get<std::string>());
    }
    // Servers may have parsed and still lack a string tag; without one there is nothing the route
    // could name as its outbound.
    if (tags.empty()) throw BuildError("no_servers");

    Json endpoints = Json::array();
    Json outbounds = Json::array();
    for (Json& object : parsed) {
        // sing-box keeps WireGuard under endpoints, apart from the outbounds. Both kinds are in
        // tags, so a selection or the automatic group can name either.
        if (hasText(object, "type", "wireguard")) {
            prepareEndpoint(object);
            endpoints.push_back(std::move(object));
        } else {
            withGrpcKeepalive(object);
            if (config.portHopping) withPortHopping(object);
            outbounds.push_back(std::move(object));
        }
    }
    if (!endpoints.empty()) {
        outbounds.push_back(
            Json{{"type", "direct"}, {"tag", kDirectTag}, {"inet4_bind_address", "0.0.0.0"}});
    }

    // A selection that names no server falls back to the single server or the automatic choice.
    std::string selected;
    if (config.selectedServerId &&
        std::find(tags.begin(), tags.end(), *config.selectedServerId) != tags.end()) {
        selected = *config.selectedServerId;
    } else if (tags.size() == 1) {
        selected = tags.front();
    } else {
        outbounds.push_back(Json{{"type", "urltest"}, {"tag", autoTag}, {"outbounds", tags}});
        selected = autoTag;
    }

    // auto_route leads the system's traffic into this interface, while the three private IPv4
    // ranges are excluded so that devices on the local network stay reachable.
    Json inbounds = Json::array({Json{
        {"type", "tun"},
        {"tag", tunInboundTag},
        {"interface_name", protocol::tunnelInterface},
        {"address", Json::array({protocol::tunnelAddress4, protocol::tunnelAddress6})},
        {"mtu", 1400},
        {"auto_route", true},
        {"strict_route", true},
        {"stack", "gvisor"},
        {"route_exclude_address", Json::array({"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"})},
    }});

    const data::SplitTunnel& split = config.split;
    // Entries without a pattern (the root folder) are left out; without any pattern the rules
    // would have no program filter and the engine would apply them to every connection.
    const bool splitActive =
        SplitTunnelRules::isActive(split) && !SplitTunnelRules::pathPatterns(split).empty();
    // Names go to the tunnelled "remote" server unless a rule or the route's default resolver
    // picks "bootstrap".
    Json dns{{"servers",
              Json::array({bootstrapDnsServer(config.dns), tunnelDnsServer(config.dns, selected)})},
             {"final", "remote"},
             {"strategy", "ipv4_only"}};
    if (splitActive && split.mode == data::SplitTunnel::Mode::exclude) {
        // Excluded programs also resolve names outside the tunnel.
        dns["rules"] =
            Json::array({Json{{"process_path_regex", SplitTunnelRules::pathPatterns(split)},
                              {"server", "bootstrap"}}});
    }

    // The port 53 rule starts the list, so rules appended later do not see that traffic; whatever
    // must be decided before it has to be prepended.
    Json route{{"auto_detect_interface", true},
               {"default_domain_resolver", "bootstrap"},
               {"final", selected},
               {"rules", Json::array({Json{{"port", 53}, {"action", "hijack-dns"}}})}};
    Json& rules = route["rules"];

    // Stands before the port 53 rule, so lookups the engine itself sends there also leave
    // directly.
    if (serviceTunnelBinary) {
        // The application's own service-tunnel engine keeps reaching the backend outside the VPN.
        prepend(rules, Json::array({Json{{"process_path", Json::array({*serviceTunnelBinary})},
                                         {"action", "route"},
                                         {"outbound", serviceTunnelTag}}}));
        outbounds.push_back(Json{{"type", "direct"}, {"tag", serviceTunnelTag}});
    }

    if (splitActive) {
        append(rules, SplitTunnelRules::rules(split, selected, programs));
        // Traffic that no rule claims then leaves by the split outbound, which keeps programs that
        // are not listed out of the tunnel.
        if (split.mode == data::SplitTunnel::Mode::include)
            route["final"] = SplitTunnelRules::outboundTag;
        route["find_process"] = true;
        outbounds.push_back(SplitTunnelRules::outbound());
    }

    // Without a host that names an address the bypass has nothing to let out.
    if (bypass && !ControlBypass::destinations(controlHosts).empty()) {
        inbounds.push_back(ControlBypass::inbound(*bypass));
        outbounds.push_back(ControlBypass::outbound());
        // Prepended after the service-tunnel rule was, so these rules stand ahead of it.
        prepend(rules, ControlBypass::rules(controlHosts));
    }

    // Comes last so that its rules lead. With everything active the order is DNS backup, control
    // bypass, service tunnel, port 53, split rules.
    if (dnsBackup) {
        const DnsBackup::Addresses where = DnsBackup::addresses(config.dns);
        inbounds.push_back(dnsBackup->inbound());
        append(outbounds, dnsBackup->outbounds(where.primary, where.failover));
        prepend(rules,
                dnsBackup->routeRules(where.primary, where.backup, selected, where.failover));
        // The servers are found by the tags set above. Without failover "bootstrap" keeps going
        // out directly, while "remote" swaps the selected detour for the primary one in either
        // case.
        for (Json& server : dns["servers"]) {
            if (server["tag"] == "bootstrap") {
                if (where.failover) server["detour"] = DnsBackup::bootstrapPickTag;
            } else if (server["tag"] == "remote") {
                server["detour"] =
                    where.failover ? DnsBackup::remotePickTag : DnsBackup::primaryRemoteTag;
            }
        }
    }

    // dns and route are moved from here, and rules refers into route, so none of them may be used
    // afterwards.
    Json document{{"dns", std::move(dns)},
                  {"log", Json{{"level", "warn"}, {"timestamp", true}}},
                  {"inbounds", std::move(inbounds)},
                  {"outbounds", std::move(outbounds)},
                  {"route", std::move(route)}};
    // Without a WireGuard server the key is left out altogether.
    if (!endpoints.empty()) document["endpoints"] = std::move(endpoints);
    return document;
}

}  // namespace nimbra::vpn
