#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::vpn {

using data::Json;

// One exit of the service tunnel: a ready engine outbound supplied by the server.
struct ServiceTunnel {
    std::string id;      // never empty
    std::string region;  // lower-case; "" when the list gives none
    Json outbound;       // an object with a non-empty text "type"

    bool operator==(const ServiceTunnel&) const = default;
};

// The whole variant list: the host-name suffixes the tunnel carries and its variants, both in
// the server's order and both non-empty.
struct ServiceTunnelSet {
    std::vector<std::string> domains;
    std::vector<ServiceTunnel> tunnels;

    // Lenient: entries that break a rule are dropped; nothing when the bytes are no JSON object
    // or no domain or no variant survives.
    static std::optional<ServiceTunnelSet> parse(std::string_view bytes);

    bool operator==(const ServiceTunnelSet&) const = default;
};

// The variant list in force: the copy saved from the server's application configuration, else
// the one shipped with the application. Safe to use from any thread.
class ServiceTunnels {
public:
    ServiceTunnels(std::filesystem::path storedFile, std::filesystem::path builtinFile);

    // Replaces the stored copy with these exact bytes when they parse; otherwise, or when the
    // write fails, the previous copy stays. The file is private (0600) from its creation and
    // replaced in one step, so a reader sees the old or the new list, never a part.
    void save(std::string_view bytes) const;
    // The stored copy, read afresh; else the built-in one; else nothing.
    std::optional<ServiceTunnelSet> current() const;
    // Read once, on first use.
    const std::optional<ServiceTunnelSet>& builtin() const;

    const std::filesystem::path& storedFile() const { return stored_; }

    // $XDG_DATA_HOME/eu.nimbra-vpn.mac/service_tunnels.json
    static std::filesystem::path defaultStoredFile();
    // The installed data file beside an executable in `executableDir`: the build tree keeps it
    // next to the executable, an installation in ../share/nimbra-vpn/.
    static std::filesystem::path builtinFileBeside(const std::filesystem::path& executableDir);

private:
    std::filesystem::path stored_;
    std::filesystem::path builtinFile_;
    mutable std::once_flag builtinOnce_;
    mutable std::optional<ServiceTunnelSet> builtin_;
};

// The order in which one start tries the variants.
class ServiceTunnelPlan {
public:
    // Filtered by country ("CN" keeps region "cn", "RU" keeps "ru", unless that leaves none),
    // then the last good variant first, then the region preferred by the time zone ("cn" in a
    // China time zone, else "ru"), then the server's order.
    static std::vector<ServiceTunnel> order(const std::vector<ServiceTunnel>& tunnels,
                                            const std::optional<std::string>& country,
                                            const std::optional<std::string>& lastGood,
                                            std::string_view timeZone);
};

// A variant offered at a local port for one start. The port's proxy asks for this start's own
// user, so no other local program can relay through it.
struct ServiceTunnelCandidate {
    ServiceTunnel tunnel;
    int port = 0;
    std::string username;
    std::string password;

    // Fresh random credentials (12 and 32 characters) for the variant at `port`.
    static ServiceTunnelCandidate withFreshUser(ServiceTunnel tunnel, int port);
};

// The service tunnel's engine document.
class ServiceTunnelConfig {
public:
    static std::string inboundTag(std::size_t index) { return "svc-in-" + std::to_string(index); }
    static std::string outboundTag(std::size_t index) { return "svc-out-" + std::to_string(index); }

    // Candidate i listens as a "mixed" proxy on 127.0.0.1 at its port and sends the listed
    // domains through its variant; everything else leaves directly.
    static Json build(const std::vector<ServiceTunnelCandidate>& candidates,
                      const std::vector<std::string>& domains, const Json& dns);
};

}  // namespace nimbra::vpn
