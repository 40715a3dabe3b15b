#pragma once

#include "Daemon/Platform/DnsBackend.hpp"

#include <map>

struct sd_bus_message;

namespace nimbra::daemon {

// systemd-resolved over D-Bus: every network link it knows is a service, named after the
// interface. The tunnel resolver goes onto a link together with the routing domain "~." so that
// every lookup may take it; the backup keeps the link's servers (with port and TLS name, as
// resolvectl writes them) and its search and routing domains ("~" before a routing domain).
class ResolvedDnsBackend final : public DnsBackend {
public:
    // Takes over `bus`, which may be null (every call then fails).
    ResolvedDnsBackend(sd_bus* bus, std::function<std::vector<NetworkLink>()> listLinks);
    ~ResolvedDnsBackend() override;
    ResolvedDnsBackend(const ResolvedDnsBackend&) = delete;
    ResolvedDnsBackend& operator=(const ResolvedDnsBackend&) = delete;

    // Whether systemd-resolved answers on the bus.
    static bool reachable(sd_bus* bus);

    std::string name() const override { return "resolved"; }
    std::string mechanism() const override { return "systemd-resolved"; }
    std::vector<std::string> services() override;
    std::vector<std::string> servers(const std::string& service) override;
    std::optional<nlohmann::json> save(const std::string& service) override;
    bool canRestore(const nlohmann::json& saved) const override;
    bool pointAt(const std::string& service, const std::string& address) override;
    bool putBack(const std::string& service, const nlohmann::json& saved) override;
    void flushCaches() override;

private:
    struct Server {
        int family = 0;
        std::string address;  // 4 or 16 bytes in network order
        uint16_t port = 0;
        std::string tlsName;
    };
    struct Domain {
        std::string name;
        bool routingOnly = false;
    };

    static std::string formatServer(const Server& server);
    static std::optional<Server> parseServer(const std::string& text);
    static std::string formatDomain(const Domain& domain);
    static Domain parseDomain(const std::string& text);

    std::optional<int> indexOf(const std::string& service);
    std::optional<std::string> linkPath(int index);
    std::optional<std::vector<Server>> readServers(const std::string& path);
    std::optional<std::vector<Domain>> readDomains(const std::string& path);
    // Calls a Manager method that takes a link index and an array built by `appendItems`.
    bool setOnLink(int index, const char* method, const char* itemSignature,
                   const std::function<bool(sd_bus_message*)>& appendItems);
    bool setServers(int index, const std::vector<Server>& servers);
    bool setDomains(int index, const std::vector<Domain>& domains);

    sd_bus* bus_;
    std::function<std::vector<NetworkLink>()> listLinks_;
    std::optional<std::map<std::string, int>> indexes_;
};

}  // namespace nimbra::daemon
