/*
 * Stores the last fetched account data in the settings, one key per kind. Profile, balances,
 * services and purchases are plain JSON, while the subscription is JSON text sealed under a key
 * from the secret store and accompanied by its saving time and a signature over both. Reading it
 * back runs in a fixed order: open, check the signature, decode, check the expiry. The sealing key
 * is looked up on first need and then held in memory.
 */
#include "App/Data/Stores/DataCache.hpp"

#include <cmath>

#include "App/Data/Formats/InternetDateTime.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/DeviceIdentity.hpp"
#include "App/Data/Stores/Digest.hpp"
#include "App/Data/Stores/SealedBox.hpp"
#include "App/Data/Stores/StoredJson.hpp"

namespace nimbra::data {

namespace {
constexpr double oneDay = 86400.0;
}  // namespace

DataCache::DataCache(KeyValueStore& defaults, SecretStore& secrets, AppLog& log,
                     const DeviceIdentity& identity, const core::Clock& clock)
    : defaults_(defaults), secrets_(secrets), log_(log), identity_(identity), clock_(clock) {}

void DataCache::saveProfile(const Profile& profile) {
    saveJson(defaults_, profileKey, profile);
}
std::optional<Profile> DataCache::cachedProfile() const {
    return loadJson<Profile>(defaults_, profileKey);
}

void DataCache::saveBalances(const std::vector<Balance>& balances) {
    saveJson(defaults_, balancesKey, balances);
}
std::optional<std::vector<Balance>> DataCache::cachedBalances() const {
    return loadJson<std::vector<Balance>>(defaults_, balancesKey);
}

void DataCache::saveServices(const std::vector<Service>& services) {
    saveJson(defaults_, servicesKey, services);
}
std::optional<std::vector<Service>> DataCache::cachedServices() const {
    return loadJson<std::vector<Service>>(defaults_, servicesKey);
}

void DataCache::savePurchases(const std::vector<Purchase>& purchases) {
    saveJson(defaults_, purchasesKey, purchases);
}
std::optional<std::vector<Purchase>> DataCache::cachedPurchases() const {
    return loadJson<std::vector<Purchase>>(defaults_, purchasesKey);
}

const SecretKey& DataCache::sealKey() {
    if (!sealKey_ || !sealKey_->key)
        sealKey_ = SecretKey::obtain(secrets_, sealService, sealAccount);
    return *sealKey_;
}

SecretKey DataCache::findSealKey(SecretStore& secrets) {
    return SecretKey::find(secrets, sealService, sealAccount);
}

// A key already held wins, and with it its created flag, which validSubscription() reads. An empty
// result is ignored, so sealKey() still does its own look-up.
void DataCache::adoptSealKey(SecretKey key) {
    if (key.key && (!sealKey_ || !sealKey_->key)) sealKey_ = std::move(key);
}

void DataCache::saveSubscription(const SubscriptionResponse& subscription) {
    const auto data = encodeJsonText(subscription);
    if (!data) return;
    // Rounded because the signature covers the time as whole-number text: 1000.6 is stored as 1001
    // and signed as "1001", and the value read back yields the same text.
    const double savedAt = std::round(core::secondsSince1970(clock_.now()));
    const SecretKey& key = sealKey();
    const auto sealed = key.key ? SealedBox::seal(*key.key, *data) : std::nullopt;
    // Server credentials are never kept in the clear. The previous cache stays: it is still
    // signed for its own saving time and may be all there is at the next start.
    if (!sealed) return;
    // The three values belong to one save. The signature is made over the plain text, not the
    // sealed bytes, so it can only be checked after opening, and values mixed from two saves do
    // not match.
    defaults_.setData(subscriptionKey, *sealed);
    defaults_.setDouble(subscriptionAtKey, savedAt);
    defaults_.setString(subscriptionSigKey, subscriptionSignature(*data, savedAt).value_or(""));
}

std::optional<SubscriptionResponse> DataCache::validSubscription() {
    const auto stored = defaults_.data(subscriptionKey);
    if (!stored) return std::nullopt;

    const SecretKey& key = sealKey();
    if (!key.key) return std::nullopt;  // the secret store is unavailable for now; keep the cache
    std::string data;
    if (auto opened = SealedBox::open(*key.key, *stored)) {
        data = std::move(*opened);
    } else if (key.created) {
        // No sealing key existed before: a cache written unsealed by an earlier version.
        data = *stored;
    } else {
        dropSubscription();
        return std::nullopt;
    }

    // A missing time counts as 0, so a signature made for any other time does not match.
    const double savedAt = defaults_.doubleValue(subscriptionAtKey).value_or(0.0);
    const auto sig = defaults_.string(subscriptionSigKey);
    const auto expected = subscriptionSignature(data, savedAt);
    if (!sig || !expected || *sig != *expected) {
        dropSubscription();
        return std::nullopt;
    }

    auto subscription = decodeJsonText<SubscriptionResponse>(data);
    if (!subscription) return std::nullopt;

    if (subscription->expiresAt) {
        // A readable expiry date alone decides. The saving time matters only when the date is
        // absent or does not parse.
        if (const auto expires = parseInternetDateTime(*subscription->expiresAt)) {
            if (*expires > clock_.now()) return subscription;
            return std::nullopt;
        }
    }
    const double at = defaults_.doubleValue(subscriptionAtKey).value_or(0.0);
    // One day from saving, end excluded: a cache saved at 1000 is returned at 87399 and ignored
    // from 87400 on.
    if (core::secondsSince1970(clock_.now()) - at < oneDay) return subscription;
    return std::nullopt;
}

void DataCache::dropSubscription() {
    log_.write(mismatchLine);
    clearSubscription();
}

void DataCache::clearSubscription() {
    defaults_.remove(subscriptionKey);
    defaults_.remove(subscriptionAtKey);
    defaults_.remove(subscriptionSigKey);
}

void DataCache::clearUserData() {
    // The list also names the cabinet notification keys, so that store's cache goes too. The
    // sealing key and the signing text are not in it and stay.
    for (const auto key : userKeys) defaults_.remove(key);
}

std::optional<std::string> DataCache::subscriptionSignature(std::string_view data,
                                                            double savedAt) const {
    // saveSubscription only writes whole numbers; anything beyond 64 bits counts as a mismatch.
    if (!std::isfinite(savedAt) || savedAt <= -9223372036854775808.0 ||
        savedAt >= 9223372036854775808.0) {
        return std::nullopt;
    }
    // The device identifier is part of the HMAC key, so a cache copied to a device with another
    // identifier does not match. Changing the signing text setting likewise invalidates a cache
    // already saved.
    const std::string signingText =
        defaults_.string(signingTextKey).value_or(std::string(defaultSigningText));
    std::string message(data);
    message += '|';
    message += std::to_string(static_cast<std::int64_t>(savedAt));
    return Digest::hex(Digest::hmacSha256(signingText + identity_.id(), message));
}

}  // namespace nimbra::data
