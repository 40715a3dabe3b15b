/*
 * Fetches a symmetric key from a secret store, either making one when the item is missing or only
 * looking it up. Failures give a result without a key and do not say which step failed.
 */
#include "App/Data/Stores/SecretKey.hpp"

#include "App/Data/Stores/SealedBox.hpp"

namespace nimbra::data {

SecretKey SecretKey::obtain(SecretStore& secrets, std::string_view service,
                            std::string_view account) {
    const SecretStore::Lookup found = secrets.find(service, account);
    switch (found.status) {
        case SecretStore::Status::notFound: {
            auto fresh = SealedBox::randomBytes(SealedBox::keySize);
            // The key is handed out only after the store accepted it, so a caller does not get one
            // that was never saved.
            if (!fresh || !secrets.store(service, account, *fresh)) return {};
            return {std::move(fresh), true};
        }
        case SecretStore::Status::found:
            if (found.data.size() == SealedBox::keySize) return {found.data, false};
            return {};
        // Not treated as missing: a new key stored here could replace one that merely could not be
        // read.
        case SecretStore::Status::failed:
            break;
    }
    return {};
}

SecretKey SecretKey::find(SecretStore& secrets, std::string_view service,
                          std::string_view account) {
    SecretStore::Lookup found = secrets.find(service, account);
    if (found.status != SecretStore::Status::found || found.data.size() != SealedBox::keySize)
        return {};
    return {std::move(found.data), false};
}

}  // namespace nimbra::data
