/*
 * Keeps the token record as JSON bytes in the secret store: saving and loading meet at one service
 * and account pair and at the two field names that the record's encode and decode share.
 */
#include "App/Data/Stores/TokenStore.hpp"

#include "App/Data/Stores/SecretStore.hpp"
#include "App/Data/Stores/StoredJson.hpp"

namespace nimbra::data {

TokenStore::Stored TokenStore::Stored::decode(const Json& json) {
    const Json& o = expectObject(json);
    return Stored{decodeRequired<Tokens>(o, "tokens"), decodeRequired<std::string>(o, "site")};
}

Json TokenStore::Stored::encode() const {
    Json out = Json::object();
    encodeRequired(out, "tokens", tokens);
    encodeRequired(out, "site", site);
    return out;
}

TokenStore::TokenStore(SecretStore& secrets) : secrets_(secrets) {}

bool TokenStore::save(const Tokens& tokens, std::string_view site) {
    const auto bytes = encodeJsonText(Stored{tokens, std::string(site)});
    if (!bytes) return false;
    // Not delete-then-add: the store replaces the value in place, so the user keeps the old
    // tokens when the write fails.
    return secrets_.store(service, account, *bytes);
}

std::optional<TokenStore::Stored> TokenStore::load() const {
    const SecretStore::Lookup found = secrets_.find(service, account);
    // Every status other than found ends in the same empty result, so a caller cannot tell a
    // missing item from a store that could not be read.
    if (found.status != SecretStore::Status::found) return std::nullopt;
    return decodeJsonText<Stored>(found.data);
}

void TokenStore::clear() {
    secrets_.remove(service, account);
}

}  // namespace nimbra::data
