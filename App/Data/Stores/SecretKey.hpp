#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "App/Data/Stores/SecretStore.hpp"

namespace nimbra::data {

// A 256-bit symmetric key kept as the raw value of one secret-store item.
struct SecretKey {
    std::optional<std::string> key;  // absent when none could be found or made
    bool created = false;            // true when no item existed and a new key was stored

    // Looks the item up; when it does not exist, makes a random key and stores it. Any other
    // failure, or a value that is not 32 bytes, gives no key and leaves the item alone.
    static SecretKey obtain(SecretStore& secrets, std::string_view service,
                            std::string_view account);
    // Looks the item up only: never makes one. No key unless it exists and is 32 bytes.
    static SecretKey find(SecretStore& secrets, std::string_view service, std::string_view account);
};

}  // namespace nimbra::data
