/*
 * Holds the fixed list of public resolvers and converts resolver records to and from JSON. The
 * transport's text form is defined once and serves both directions, so encoded records decode
 * again. Lookups by id or transport scan the same list, whose first row is also the answer for
 * unknown ids.
 */
#include "App/Data/Models/DnsCatalog.hpp"

namespace nimbra::data {

const char* dnsTransportText(DnsTransport transport) {
    switch (transport) {
        case DnsTransport::doh:
            return "doh";
        case DnsTransport::dot:
            return "dot";
        case DnsTransport::dou:
            return "dou";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "doh";
}

DnsTransport decodeDnsTransport(const Json& value) {
    const std::string text = decodeText(value);
    // Comparing with dnsTransportText keeps the spellings in one place. The match is exact, so
    // "dot" is found but "DoT" ends in the DecodeError below.
    for (const DnsTransport transport : kAllDnsTransports) {
        if (text == dnsTransportText(transport)) {
            return transport;
        }
    }
    throw DecodeError(DecodeError::Kind::dataCorrupted, "unknown transport " + text);
}

DnsResolverSpec DnsResolverSpec::decode(const Json& json) {
    const Json& o = expectObject(json);
    // The values are positional and must follow the member order of the struct.
    return DnsResolverSpec{
        decodeRequired<std::string>(o, "id"),
        decodeRequired<std::string>(o, "provider"),
        decodeRequiredWith(o, "transport", &decodeDnsTransport),
        decodeRequired<std::vector<std::string>>(o, "servers"),
        decodeOptional<std::string>(o, "host"),
        decodeOptional<std::string>(o, "url"),
    };
}

Json DnsResolverSpec::encode() const {
    Json out = Json::object();
    encodeRequired(out, "id", id);
    encodeRequired(out, "provider", provider);
    encodeRequired(out, "transport", dnsTransportText(transport));
    encodeRequired(out, "servers", servers);
    encodeOptional(out, "host", host);
    encodeOptional(out, "url", url);
    return out;
}

const std::vector<DnsResolverSpec>& DnsCatalog::all() {
    static const std::vector<DnsResolverSpec> catalogue = [] {
        const std::vector<std::string> google{"8.8.8.8", "8.8.4.4"};
        const std::vector<std::string> cloudflare{"1.1.1.1", "1.0.0.1"};
        const std::vector<std::string> yandex{"77.88.8.8", "77.88.8.1"};
        using T = DnsTransport;
        // Each row gives id, provider, transport, servers, host and url. The doh rows carry a url,
        // the dot rows a host, and the dou rows neither. The "google-doh" row must stay first,
        // because spec() falls back to the front.
        return std::vector<DnsResolverSpec>{
            {"google-doh", "google", T::doh, google, std::nullopt, "https://dns.google/dns-query"},
            {"cloudflare-doh", "cloudflare", T::doh, cloudflare, std::nullopt,
             "https://cloudflare-dns.com/dns-query"},
            {"google-dot", "google", T::dot, google, "dns.google", std::nullopt},
            {"cloudflare-dot", "cloudflare", T::dot, cloudflare, "one.one.one.one", std::nullopt},
            {"yandex-dot", "yandex", T::dot, yandex, "common.dot.dns.yandex.net", std::nullopt},
            {"google-dou", "google", T::dou, google, std::nullopt, std::nullopt},
            {"cloudflare-dou", "cloudflare", T::dou, cloudflare, std::nullopt, std::nullopt},
            {"yandex-dou", "yandex", T::dou, yandex, std::nullopt, std::nullopt},
        };
    }();
    return catalogue;
}

// The reference points into the static list and stays valid until the program ends.
const DnsResolverSpec& DnsCatalog::spec(std::string_view id) {
    for (const auto& entry : all()) {
        if (entry.id == id) {
            return entry;
        }
    }
    return all().front();
}

// Returns copies, so a caller may reorder or change them without touching the catalogue.
std::vector<DnsResolverSpec> DnsCatalog::group(DnsTransport transport) {
    std::vector<DnsResolverSpec> out;
    for (const auto& entry : all()) {
        if (entry.transport == transport) {
            out.push_back(entry);
        }
    }
    return out;
}

}  // namespace nimbra::data
