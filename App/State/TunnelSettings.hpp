#pragma once

// The stored tunnel settings that a running tunnel is rebuilt for.

#include <string>

#include "App/Data/Models/DnsCatalog.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/State/SettingKeys.hpp"

namespace nimbra::app {

inline std::string storedDnsResolverId(const data::KeyValueStore& settings) {
    return settings.string(keys::dnsResolver).value_or(data::DnsCatalog::kDefaultId);
}

inline bool storedPortHopping(const data::KeyValueStore& settings) {
    return settings.boolean(keys::portHopping).value_or(false);
}

}  // namespace nimbra::app
