#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "App/Data/Stores/SecretStore.hpp"

namespace nimbra::data {

// A secret store held in memory, for tests; it can be told to fail like a locked or denied
// Secret Service.
class MemorySecretStore final : public SecretStore {
public:
    Lookup find(std::string_view service, std::string_view account) override;
    bool store(std::string_view service, std::string_view account, std::string_view data) override;
    bool remove(std::string_view service, std::string_view account) override;

    void setFailLookups(bool fail);
    void setFailStores(bool fail);
    // Direct access that bypasses the failure switches.
    std::optional<std::string> item(std::string_view service, std::string_view account) const;
    std::size_t itemCount() const;
    int storeCalls() const;

private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    bool failLookups_ = false;
    bool failStores_ = false;
    int storeCalls_ = 0;
};

}  // namespace nimbra::data
