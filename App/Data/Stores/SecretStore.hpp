#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbra::data {

// Generic-password items keyed by a service and an account name (the keychain's role).
class SecretStore {
public:
    enum class Status { found, notFound, failed };

    struct Lookup {
        Status status = Status::failed;
        std::string data;  // the item's bytes when found
    };

    virtual ~SecretStore() = default;

    // "Not found" is told apart from every other failure: callers treat the two differently.
    virtual Lookup find(std::string_view service, std::string_view account) = 0;
    // Creates the item, or replaces the value of an existing one in a single step.
    virtual bool store(std::string_view service, std::string_view account,
                       std::string_view data) = 0;
    // Removing an item that does not exist succeeds.
    virtual bool remove(std::string_view service, std::string_view account) = 0;

    // The user's Secret Service session; lives for the whole process.
    static SecretStore& system();
};

}  // namespace nimbra::data
