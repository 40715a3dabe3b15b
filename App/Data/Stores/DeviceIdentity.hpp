#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace nimbra::data {

class KeyValueStore;

// The stable identifier of this computer, kept under the settings key "device_id" once made.
class DeviceIdentity {
public:
    static constexpr std::string_view storeKey = "device_id";

    explicit DeviceIdentity(KeyValueStore& defaults,
                            std::filesystem::path machineIdFile = "/etc/machine-id");

    // The stored identifier; else one derived from the machine id; else a random one.
    std::string id() const;

private:
    std::optional<std::string> stableId() const;

    KeyValueStore& defaults_;
    std::filesystem::path machineIdFile_;
};

}  // namespace nimbra::data
