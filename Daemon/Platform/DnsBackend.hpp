#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace nimbra::daemon {

// A network interface as the kernel names it.
struct NetworkLink {
    int index = 0;
    std::string name;
};

// Where the system keeps its DNS settings. A "service" is one unit whose servers are switched
// together: a link of systemd-resolved, or the single resolv.conf file.
class DnsBackend {
public:
    virtual ~DnsBackend() = default;

    // "resolved" or "resolv.conf": recorded in the backup and shown in timing lines.
    virtual std::string name() const = 0;
    // How log lines name the mechanism.
    virtual std::string mechanism() const = 0;
    // The services in their order; empty when there are none or they cannot be listed.
    virtual std::vector<std::string> services() = 0;
    // The server addresses the service uses now; empty when it has none or cannot be read.
    virtual std::vector<std::string> servers(const std::string& service) = 0;
    // The service's settings as the backup keeps them; absent when they cannot be read.
    virtual std::optional<nlohmann::json> save(const std::string& service) = 0;
    // Whether a backup entry is one this backend can put back.
    virtual bool canRestore(const nlohmann::json& saved) const = 0;
    // Sends all of the service's lookups to the one address.
    virtual bool pointAt(const std::string& service, const std::string& address) = 0;
    // Puts saved settings back exactly; true when nothing is left to restore.
    virtual bool putBack(const std::string& service, const nlohmann::json& saved) = 0;
    virtual void flushCaches() = 0;
};

// What the backends run against; replaced in tests.
struct DnsBackendOptions {
    std::filesystem::path resolvConfPath{"/etc/resolv.conf"};
    // A new connection to the bus systemd-resolved is on, or nullptr; the caller owns it.
    std::function<sd_bus*()> openBus;
    // The kernel's network interfaces, in index order.
    std::function<std::vector<NetworkLink>()> listLinks;
};

// The system bus and the kernel's interfaces.
DnsBackendOptions defaultDnsBackendOptions();

// The backend called `name`, or, when no name is given, systemd-resolved when it answers on the
// bus and resolv.conf otherwise. Never null for a known or empty name; null for an unknown name.
std::unique_ptr<DnsBackend> makeDnsBackend(const DnsBackendOptions& options,
                                           const std::string& name = {});

}  // namespace nimbra::daemon
