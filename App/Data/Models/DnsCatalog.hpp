#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

enum class DnsTransport { doh, dot, dou };

// All transports, in order.
inline constexpr DnsTransport kAllDnsTransports[] = {DnsTransport::doh, DnsTransport::dot,
                                                     DnsTransport::dou};

const char* dnsTransportText(DnsTransport transport);
DnsTransport decodeDnsTransport(const Json& value);

// One public DNS resolver. Keys are the member names.
struct DnsResolverSpec {
    std::string id;
    std::string provider;
    DnsTransport transport = DnsTransport::doh;
    std::vector<std::string> servers;
    // TLS server name (dot only).
    std::optional<std::string> host;
    // HTTPS endpoint (doh only).
    std::optional<std::string> url;

    static DnsResolverSpec decode(const Json& json);
    Json encode() const;
    bool operator==(const DnsResolverSpec&) const = default;
};

// The built-in catalogue of public resolvers the user chooses from.
class DnsCatalog {
public:
    static constexpr const char* kDefaultId = "google-doh";

    static const std::vector<DnsResolverSpec>& all();
    // The entry with exactly that id; "google-doh" for an unknown id.
    static const DnsResolverSpec& spec(std::string_view id);
    // The entries of one transport, in catalogue order.
    static std::vector<DnsResolverSpec> group(DnsTransport transport);
};

}  // namespace nimbra::data
