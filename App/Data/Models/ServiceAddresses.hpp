#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::data {

// Every built-in address of the service, in one table.
//
// Production builds use our own https hosts. The environment variable "NIMBRA_SERVICE" names a
// local service base instead (for example "http://127.0.0.1:18400"); the whole table then points
// at it. Layout of a redirected table: every role is a virtual host on its own port of the base's
// host, at a fixed offset from the base port (kServiceRoles), so each role has a distinct
// "host:port" as host comparisons and per-host fail-over expect. The base port itself is the local
// service's control endpoint. Only "http://" on a loopback host or "https://" bases are accepted:
// tokens never travel in clear text off the machine.
//
// Base addresses carry no path and no trailing "/"; services whose address has a path (the
// IP-country services, the trace pages) carry it.
struct ServiceRole {
    std::string_view name;
    int offset;
    std::string_view path;  // appended to the role's base in the table; empty for bases
};

// The roles of a redirected service and their port offsets. Roles that hold no built-in address
// (second backend proxy, the sites' proxies) are there for the local service's configuration
// replies, which list further candidates.
inline constexpr std::array<ServiceRole, 17> kServiceRoles{{
    {"control", 0, ""},
    {"backend", 1, ""},
    {"backend-proxy-1", 2, ""},
    {"backend-proxy-2", 3, ""},
    {"site-eu", 4, ""},
    {"site-eu-proxy", 5, ""},
    {"site-ru", 6, ""},
    {"site-ru-proxy", 7, ""},
    {"country-text", 8, "/country"},
    {"country-json", 9, ""},
    {"country-iso", 10, "/country-iso"},
    {"country-trace", 11, "/cdn-cgi/trace"},
    {"echo-1", 12, ""},
    {"echo-2", 13, ""},
    {"echo-3", 14, ""},
    {"trace-1", 15, "/cdn-cgi/trace"},
    {"trace-2", 16, "/cdn-cgi/trace"},
}};

// Ports a redirected service may occupy from its base on; later roles take the free offsets.
inline constexpr int kServicePortBlock = 32;

const ServiceRole* findServiceRole(std::string_view name);

// "localhost", an IPv4 address in 127.0.0.0/8 or ::1 (with or without brackets).
bool isLoopbackHost(std::string_view host);

// A parsed local service base: scheme, host and port (no path).
struct ServiceBase {
    std::string scheme;  // "http" or "https"
    std::string host;    // as written, brackets of an IPv6 literal included
    int port = 0;

    // "scheme://host:port+offset", no path.
    std::string roleBase(int offset) const;
    // The base of a role followed by its path; empty for an unknown role.
    std::string roleUrl(std::string_view role) const;

    // Refuses anything but "http://" on a loopback host or "https://", a path, or a port block
    // that runs past 65535; `why` gets the reason.
    static std::optional<ServiceBase> parse(std::string_view text, std::string* why = nullptr);
};

struct ServiceAddresses {
    std::string backendPrimary;               // without "/v1"
    std::vector<std::string> backendProxies;  // the built-in proxies, in order
    std::string siteEu;                       // account and payment base of site "eu"
    std::string siteRu;                       // account and payment base of site "ru"
    // In the order the country race starts them: plain "/country", JSON root, "/country-iso",
    // trace page.
    std::array<std::string, 4> countryServices;
    std::array<std::string, 3> ipEchoServices;
    // The exit-address trace pages, first and second.
    std::array<std::string, 2> tracePages;

    // The primary base followed by "/v1".
    std::string backendPrimaryV1() const;
    // The built-in account base of "eu" or "ru"; nothing for other ids.
    std::optional<std::string> siteBase(std::string_view id) const;

    static ServiceAddresses production();
    // Every address on its role's port of `base`.
    static ServiceAddresses redirected(const ServiceBase& base);
    // The table for a value of "NIMBRA_SERVICE": production when unset or empty; a value that does
    // not parse is refused with one line on `log` and gives production.
    static ServiceAddresses fromSetting(std::optional<std::string_view> value, std::ostream& log);
    // The process's table: "NIMBRA_SERVICE" read once, on first use; refusals go to stderr.
    static const ServiceAddresses& current();

    bool operator==(const ServiceAddresses&) const = default;
};

}  // namespace nimbra::data
