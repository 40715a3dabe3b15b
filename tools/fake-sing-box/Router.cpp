/*
 * Decides through which outbound a proxied host leaves and what becomes of it there. The
 * constructor copies the rules, the final tag and a verdict kind for each tagged outbound from the
 * configuration. decide walks the rules in order, and the first match that rejects or names an
 * outbound settles the matter. Hosts are never resolved, so address ranges apply to IP literals
 * alone. decide only reads this state, so connection threads can call it at the same time.
 */
#include "Router.hpp"

#include "Shared/Base/Text.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace fakesingbox {

namespace {

using nlohmann::json;

// A condition's value: one string or a list of them.
std::vector<std::string> strings(const json& value) {
    // Entries of another type are dropped, so a malformed condition yields an empty list, which
    // matches nothing.
    std::vector<std::string> out;
    if (value.is_string()) out.push_back(value.get<std::string>());
    if (value.is_array())
        for (const auto& entry : value)
            if (entry.is_string()) out.push_back(entry.get<std::string>());
    return out;
}

// An IP literal as 16 bytes (IPv4 in its first 4) with its family; nothing for a name.
struct Address {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
};

std::optional<Address> parseAddress(const std::string& text) {
    Address address;
    if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

// Families must agree, and a network without a slash stands for that single address. A prefix that
// is no number or is out of range matches nothing; 0 matches the whole family.
bool inCidr(const Address& address, const std::string& cidr) {
    const auto slash = cidr.find('/');
    const auto network = parseAddress(cidr.substr(0, slash));
    if (!network || network->family != address.family) return false;
    const int width = address.family == AF_INET ? 32 : 128;
    int prefix = width;
    if (slash != std::string::npos) {
        try {
            prefix = std::stoi(cidr.substr(slash + 1));
        } catch (...) {
            return false;
        }
    }
    if (prefix < 0 || prefix > width) return false;
    for (int bit = 0; bit < prefix; ++bit) {
        const int mask = 0x80 >> (bit % 8);
        if ((address.bytes[bit / 8] & mask) != (network->bytes[bit / 8] & mask)) return false;
    }
    return true;
}

bool suffixMatches(const std::string& host, std::string suffix) {
    suffix = nimbra::text::asciiLower(suffix);
    if (suffix.empty()) return false;
    // A leading dot asks for sub-domains only; without one the name itself matches too.
    if (suffix.front() == '.') return host.size() > suffix.size() && host.ends_with(suffix);
    return host == suffix || host.ends_with("." + suffix);
}

// `host` must already be in lower case, as decide passes it; only the rule's side is lowered here.
bool matches(const json& rule, const std::string& inbound, const std::string& host) {
    static const std::set<std::string> known = {"inbound", "domain", "domain_suffix",
                                                "ip_cidr", "action", "outbound"};
    // A key added to this set also needs a test below, or rules that use it would match as if the
    // condition were absent.
    for (const auto& [key, value] : rule.items())
        if (!known.count(key)) return false;
    if (rule.contains("inbound")) {
        const auto tags = strings(rule["inbound"]);
        if (std::find(tags.begin(), tags.end(), inbound) == tags.end()) return false;
    }
    // Destination conditions are one group: any of them matching is enough.
    if (!rule.contains("domain") && !rule.contains("domain_suffix") && !rule.contains("ip_cidr"))
        return true;
    if (rule.contains("domain"))
        for (const auto& name : strings(rule["domain"]))
            if (nimbra::text::asciiLower(name) == host) return true;
    if (rule.contains("domain_suffix"))
        for (const auto& suffix : strings(rule["domain_suffix"]))
            if (suffixMatches(host, suffix)) return true;
    if (rule.contains("ip_cidr"))
        if (const auto address = parseAddress(host))
            for (const auto& cidr : strings(rule["ip_cidr"]))
                if (inCidr(*address, cidr)) return true;
    return false;
}

}  // namespace

Router::Router(const json& config) {
    if (auto route = config.find("route"); route != config.end() && route->is_object()) {
        if (auto rules = route->find("rules"); rules != route->end() && rules->is_array())
            rules_ = *rules;
        if (auto final = route->find("final"); final != route->end() && final->is_string())
            final_ = final->get<std::string>();
    }
    if (auto list = config.find("outbounds"); list != config.end() && list->is_array()) {
        for (const auto& outbound : *list) {
            if (!outbound.is_object() || !outbound.contains("tag") || !outbound["tag"].is_string())
                continue;
            Verdict::Kind kind = Verdict::Kind::forward;
            if (auto marks = outbound.find("fake_sing_box");
                marks != outbound.end() && marks->is_object()) {
                const std::string action = marks->value("action", "forward");
                if (action == "drop") kind = Verdict::Kind::drop;
                if (action == "forbid") kind = Verdict::Kind::forbid;
            }
            // A tag that occurs twice keeps the kind of its last entry.
            outbounds_[outbound["tag"].get<std::string>()] = kind;
        }
    }
}

Verdict Router::decide(const std::string& inbound, const std::string& host) const {
    const std::string name = nimbra::text::asciiLower(host);
    for (const auto& rule : rules_) {
        if (!rule.is_object() || !matches(rule, inbound, name)) continue;
        const std::string action = rule.value("action", "route");
        if (action == "reject") return {Verdict::Kind::reject, {}};
        if (action == "route" && rule.contains("outbound") && rule["outbound"].is_string())
            return leaveThrough(rule["outbound"].get<std::string>());
        // Other actions (sniffing, options) do not end the walk.
    }
    // No rule settled it. `final_` is empty when the document names none, and the request is then
    // forwarded with an empty tag.
    return leaveThrough(final_);
}

Verdict Router::leaveThrough(const std::string& tag) const {
    auto it = outbounds_.find(tag);
    // A tag without an outbound entry counts as forward.
    return {it == outbounds_.end() ? Verdict::Kind::forward : it->second, tag};
}

bool isLoopback(const std::string& host) {
    const std::string name = nimbra::text::asciiLower(host);
    if (name == "localhost") return true;
    const auto address = parseAddress(name);
    if (!address) return false;
    if (address->family == AF_INET) return address->bytes[0] == 127;
    static const std::array<unsigned char, 16> one = {0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0, 1};
    return address->bytes == one;
}

}  // namespace fakesingbox
