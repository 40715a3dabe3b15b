#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

class LocalizationProvider;

// One server (location) of the account's server list, with its ready engine outbound.
struct ServerEntry {
    std::string id;
    std::string name;
    // Two-letter region code, any case.
    std::string country;
    std::optional<std::map<std::string, std::string>> names;
    std::optional<std::string> flagUrl;
    std::optional<std::string> flagPath;
    std::optional<bool> locked;
    std::optional<std::string> protocolName;
    RawJSON outbound;

    static constexpr std::array<std::string_view, 6> supportedOutboundTypes = {
        "vless", "vmess", "trojan", "shadowsocks", "hysteria2", "wireguard"};
    static constexpr std::array<std::string_view, 1> supportedHysteriaObfs = {"salamander"};

    static ServerEntry decode(const Json& json);
    Json encode() const;
    bool operator==(const ServerEntry&) const = default;

    // Address of the flag image, joined to the current backend base when given as a path.
    std::optional<std::string> flagImageUrl() const;
    // Not locked, and an outbound the engine supports.
    bool isSelectable() const;
    // The server's English name, for the journal.
    std::string eventName() const;
    // The server addresses named in the outbound ("server", then each peer's "address").
    std::vector<std::string> exitAddresses() const;
    // The name shown in the interface language.
    std::string displayName(const LocalizationProvider& l10n) const;
    // The outbound's "type", each word capitalised ("hysteria2" gives "Hysteria2"); empty when
    // the outbound is unreadable or names no type. Home, server sheet and widget data share it.
    std::string protocolLabel() const;
    // The English name with the protocol, e.g. "Germany [vless]".
    std::string logName() const;
};

// The display name of a plan or product.
std::string tariffTierName(const std::optional<std::map<std::string, std::string>>& names,
                           std::optional<std::int64_t> deviceLimit, std::string_view raw,
                           const LocalizationProvider& l10n);

}  // namespace nimbra::data
