#pragma once

#include "App/Data/Stores/SecretStore.hpp"

namespace nimbra::data {

// The Secret Service through libsecret's synchronous calls. Items carry the attributes
// "service" and "account" under the schema "eu.nimbra-vpn.mac.GenericPassword".
class LibsecretStore final : public SecretStore {
public:
    Lookup find(std::string_view service, std::string_view account) override;
    bool store(std::string_view service, std::string_view account, std::string_view data) override;
    bool remove(std::string_view service, std::string_view account) override;
};

}  // namespace nimbra::data
