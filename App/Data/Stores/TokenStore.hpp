#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "App/Data/Models/AccountRecords.hpp"

namespace nimbra::data {

class SecretStore;

// The signed-in user's OAuth tokens and the account site that issued them, in one secret-store
// item. No copy is kept in memory.
class TokenStore {
public:
    static constexpr std::string_view service = "eu.nimbra-vpn.mac.tokens";
    static constexpr std::string_view account = "oauth";

    struct Stored {
        Tokens tokens;
        std::string site;

        static Stored decode(const Json& json);
        Json encode() const;
        bool operator==(const Stored&) const = default;
    };

    explicit TokenStore(SecretStore& secrets);

    // Replaces the item in one step: a failed write leaves the previous tokens in place. False
    // when the item was not written (no Secret Service, or it is locked): the tokens then live
    // only as long as the caller holds them.
    bool save(const Tokens& tokens, std::string_view site);
    // Absent when there is no item, the store cannot be read or the item does not decode.
    std::optional<Stored> load() const;
    void clear();

private:
    SecretStore& secrets_;
};

}  // namespace nimbra::data
