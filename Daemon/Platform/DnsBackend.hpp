#pragma once

#include "Shared/Base/DaemonProtocol.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace nimbra::daemon {

// A network interface as the kernel names it, with its IPv4 addresses ("172.29.213.1/30").
struct NetworkLink {
    int index = 0;
    std::string name;
    std::vector<std::string> addresses;
};

// Whether a change went through; when not, why (a D-Bus error name and message, the system's
// error text).
struct DnsResult {
    bool ok = true;
    std::string reason;

    static DnsResult failed(std::string reason) { return {false, std::move(reason)}; }
    explicit operator bool() const { return ok; }
};

// Where the system keeps its DNS settings. A "service" is one unit whose servers are switched
// together: the tunnel's link in systemd-resolved, or the single resolv.conf file.
class DnsBackend {
public:
    virtual ~DnsBackend() = default;

    // "resolved" or "resolv.conf": recorded in the backup and shown in timing lines.
    virtual std::string name() const = 0;
    // How log lines name the mechanism.
    virtual std::string mechanism() const = 0;
    // The services in their order; empty when there are none or they cannot be listed.
    virtual std::vector<std::string> services() = 0;
    // The services once they are there: a backend whose service comes with the tunnel waits for
    // it, within its bound and while `shouldStop` says no. `reason` says why none came.
    virtual std::vector<std::string> awaitServices(const std::function<bool()>& shouldStop,
                                                   std::string& reason);
    // The server addresses the service uses now; empty when it has none or cannot be read.
    virtual std::vector<std::string> servers(const std::string& service) = 0;
    // Whether every lookup of the service goes to `address` alone.
    virtual bool pointsAt(const std::string& service, const std::string& address);
    // The service's settings as the backup keeps them; absent when they cannot be read.
    virtual std::optional<nlohmann::json> save(const std::string& service) = 0;
    // Whether a backup entry is one this backend can put back.
    virtual bool canRestore(const nlohmann::json& saved) const = 0;
    // When someone else (a DHCP client, a network manager) has rewritten the service's settings
    // since they were switched from `saved`, the new settings as the backup keeps them: they are
    // the network's own now. Absent when they are still ours, still name `address`, or cannot
    // be read.
    virtual std::optional<nlohmann::json> rewrittenSince(const std::string& service,
                                                         const nlohmann::json& saved,
                                                         const std::string& address);
    // Sends all of the service's lookups to the one address.
    virtual DnsResult pointAt(const std::string& service, const std::string& address) = 0;
    // Puts saved settings back; ok when nothing is left to restore.
    virtual DnsResult putBack(const std::string& service, const nlohmann::json& saved) = 0;
    virtual void flushCaches() = 0;
};

// What the backends run against; replaced in tests.
struct DnsBackendOptions {
    std::filesystem::path resolvConfPath{"/etc/resolv.conf"};
    // A new connection to the bus systemd-resolved is on, or nullptr; the caller owns it.
    std::function<sd_bus*()> openBus;
    // The kernel's network interfaces, in index order.
    std::function<std::vector<NetworkLink>()> listLinks;
    // The tunnel's link is the one with this name or this address.
    std::string tunnelInterface = protocol::tunnelInterface;
    std::string tunnelAddress = protocol::tunnelAddress4;
    // How long an apply waits for the engine to bring the tunnel's link up.
    std::chrono::milliseconds tunnelWait{3000};
};

// The kernel's interfaces with their IPv4 addresses, read over rtnetlink; empty on failure.
std::vector<NetworkLink> listNetworkLinks();

// The system bus, the kernel's interfaces and the tunnel as the engine document names it.
DnsBackendOptions defaultDnsBackendOptions();

// What the choice between the backends looks at.
struct DnsEnvironment {
    bool resolvedAnswers = false;
    // Where resolv.conf leads through symbolic links, hop by hop; empty for a plain file.
    std::vector<std::filesystem::path> resolvConfLinks;
    // Its bytes; absent when it is missing or cannot be read.
    std::optional<std::string> resolvConfContent;
};

enum class DnsBackendKind { resolved, resolvConf };

// systemd-resolved only when it answers and resolv.conf is its own (its stub, its list of upstream
// servers, or a copy of either): programs that read the file never ask resolved otherwise, so
// switching resolved alone would leave them on the network's servers.
DnsBackendKind chooseDnsBackend(const DnsEnvironment& environment);

// The environment as the system has it at `resolvConf`.
DnsEnvironment readDnsEnvironment(const std::filesystem::path& resolvConf, bool resolvedAnswers);

// The backend called `name`, or, when no name is given, the one chooseDnsBackend() picks. Never
// null for a known or empty name; null for an unknown name.
std::unique_ptr<DnsBackend> makeDnsBackend(const DnsBackendOptions& options,
                                           const std::string& name = {});

}  // namespace nimbra::daemon
