#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace nimbra::data {

// One device signed in to the account; identified by `deviceId`. Decoded only, never stored.
struct DeviceEntry {
    std::string deviceId;
    std::string name;
    std::optional<std::string> createdAt;
    std::optional<std::string> lastSeenAt;
    std::optional<bool> isCurrent;

    const std::string& id() const { return deviceId; }
    static DeviceEntry decode(const nlohmann::json& value);
    nlohmann::json describe() const;
    bool operator==(const DeviceEntry&) const = default;
};

}  // namespace nimbra::data
