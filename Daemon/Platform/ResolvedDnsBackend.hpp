#pragma once

#include "Daemon/Platform/DnsBackend.hpp"

#include <optional>

namespace nimbra::daemon {

// systemd-resolved over D-Bus. resolved sends a link's lookups out of that link, so the tunnel
// resolver belongs on the tunnel's own link: there it gets the server, the routing domain "~."
// and the default route, and every other link keeps what it has. resolved asks only the links
// whose domains match a name longest, and "~." matches every name least: so the tunnel's link
// also takes every domain the others search or route as a routing domain, and a name under one
// of them goes to the tunnel too (resolved asks links of an equal match together). The one
// service is that link, found by its name or its address. Undoing is reverting the link; a link
// that is gone took its settings with it.
class ResolvedDnsBackend final : public DnsBackend {
public:
    // Takes over `bus`, which may be null (every call then fails).
    ResolvedDnsBackend(sd_bus* bus, DnsBackendOptions options);
    ~ResolvedDnsBackend() override;
    ResolvedDnsBackend(const ResolvedDnsBackend&) = delete;
    ResolvedDnsBackend& operator=(const ResolvedDnsBackend&) = delete;

    // Whether systemd-resolved answers on the bus.
    static bool reachable(sd_bus* bus);

    std::string name() const override { return "resolved"; }
    std::string mechanism() const override { return "systemd-resolved"; }
    std::vector<std::string> services() override;
    std::vector<std::string> awaitServices(const std::function<bool()>& shouldStop,
                                           std::string& reason) override;
    std::vector<std::string> servers(const std::string& service) override;
    bool pointsAt(const std::string& service, const std::string& address) override;
    std::optional<nlohmann::json> save(const std::string& service) override;
    bool canRestore(const nlohmann::json& saved) const override;
    DnsResult pointAt(const std::string& service, const std::string& address) override;
    DnsResult putBack(const std::string& service, const nlohmann::json& saved) override;
    void flushCaches() override;

private:
    // The tunnel's link as the kernel has it now.
    std::optional<NetworkLink> tunnelLink();
    // The link behind a service name, when it is still the tunnel's.
    std::optional<int> indexOf(const std::string& service);
    std::optional<std::string> linkPath(int index, std::string* reason = nullptr);
    // The search and routing domains resolved holds for anything but the link `tunnelIndex`
    // (other links, and its global settings), "." left out; empty when they cannot be read.
    std::vector<std::string> otherDomains(int tunnelIndex);

    sd_bus* bus_;
    DnsBackendOptions options_;
};

}  // namespace nimbra::daemon
