#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "App/Data/Models/DnsCatalog.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "App/VPN/DnsBackup.hpp"
#include "App/VPN/SplitTunnelRules.hpp"
#include "App/VPN/TunnelTypes.hpp"

namespace nimbra::vpn {

// Turns one connect request into the engine's complete configuration document: the servers'
// outbounds and WireGuard endpoints, the tun inbound, DNS, route and log, with the optional
// split-tunnel, control-bypass, service-tunnel and DNS-backup pieces merged in. Key order carries
// no meaning in the document; list order does.
class SingboxConfigBuilder {
public:
    struct BuildError : std::exception {
        explicit BuildError(std::string code) : code(std::move(code)) {}
        const char* what() const noexcept override { return code.c_str(); }
        // "no_servers" is the only code.
        std::string code;
    };

    static constexpr const char* tunInboundTag = "tun-in";
    static constexpr const char* autoTag = "auto";
    static constexpr const char* serviceTunnelTag = "service-tunnel-direct";

    // Same inputs, same document; no side effects. Throws BuildError "no_servers" when no
    // server parses to an object with a text "tag". The bypass needs both credentials and at
    // least one control host that names an address; `programs` are this application's own, kept in
    // the tunnel when split tunnelling includes only the chosen programs.
    static Json build(const TunnelConfig& config,
                      const std::optional<ControlBypass::Credentials>& bypass,
                      const std::vector<std::string>& controlHosts,
                      const std::optional<std::string>& serviceTunnelBinary,
                      const std::optional<DnsBackup>& dnsBackup,
                      const SplitTunnelRules::Environment& programs);

    // {"type": "https"|"tls"|"udp", "tag": "remote", "server": first address or "8.8.8.8"}
    static Json dnsServer(const data::DnsResolverSpec& resolver);
    // dnsServer with the tag "bootstrap"; its queries leave directly.
    static Json bootstrapDnsServer(const data::DnsResolverSpec& resolver);
    // dnsServer through `detour`; plain DNS goes over TCP inside the tunnel.
    static Json tunnelDnsServer(const data::DnsResolverSpec& resolver, const std::string& detour);
};

}  // namespace nimbra::vpn
