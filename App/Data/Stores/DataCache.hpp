#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Models/AccountRecords.hpp"
#include "App/Data/Models/Balance.hpp"
#include "App/Data/Models/Purchase.hpp"
#include "App/Data/Models/Service.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "App/Data/Stores/SecretKey.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {

class AppLog;
class DeviceIdentity;
class KeyValueStore;
class SecretStore;

// The last account data fetched from the backend, and the signed subscription cache. The
// subscription's bytes are sealed at rest (its servers carry their access credentials) under a
// key kept in the secret store, and signed with a key tied to this device.
class DataCache {
public:
    static constexpr std::string_view profileKey = "cache_profile";
    static constexpr std::string_view balancesKey = "cache_balances";
    static constexpr std::string_view servicesKey = "cache_services";
    static constexpr std::string_view purchasesKey = "cache_purchases";
    static constexpr std::string_view subscriptionKey = "cache_subscription";
    static constexpr std::string_view subscriptionAtKey = "cache_subscription_at";
    static constexpr std::string_view subscriptionSigKey = "cache_subscription_sig";
    // The setting holding the text the signature key begins with; absent means the default.
    static constexpr std::string_view signingTextKey = "cache_subscription_signing_text";
    static constexpr std::string_view defaultSigningText =
        "f70fdb679cc958a50e003723e86cb4b1b531b1b196195defad5b8ab3228fc5d8";
    static constexpr std::string_view sealService = "eu.nimbra-vpn.mac.cache";
    static constexpr std::string_view sealAccount = "subscription-key";
    static constexpr std::string_view mismatchLine =
        "subscription cache: signature mismatch — cache dropped";

    // The keys removed at sign-out, in order.
    static constexpr std::array<std::string_view, 10> userKeys = {
        "cache_subscription",  "cache_subscription_at", "cache_subscription_sig", "cache_profile",
        "cabinet_notif_owner", "cabinet_notif_cursor",  "cabinet_notif_cache",    "cache_balances",
        "cache_services",      "cache_purchases",
    };

    DataCache(KeyValueStore& defaults, SecretStore& secrets, AppLog& log,
              const DeviceIdentity& identity, const core::Clock& clock = core::Clock::system());

    void saveProfile(const Profile& profile);
    std::optional<Profile> cachedProfile() const;
    void saveBalances(const std::vector<Balance>& balances);
    std::optional<std::vector<Balance>> cachedBalances() const;
    void saveServices(const std::vector<Service>& services);
    std::optional<std::vector<Service>> cachedServices() const;
    void savePurchases(const std::vector<Purchase>& purchases);
    std::optional<std::vector<Purchase>> cachedPurchases() const;

    // Without a sealing key (the secret store is locked or unavailable for now) nothing is
    // written: server credentials are never kept in the clear, and the previous cache stays.
    void saveSubscription(const SubscriptionResponse& subscription);
    // The cached subscription when present, correctly signed and not expired. A cache that
    // fails its check is logged and removed; an expired or undecodable one only ignored.
    std::optional<SubscriptionResponse> validSubscription();
    void clearSubscription();
    void clearUserData();

    // The sealing key as the secret store holds it, never made here; any thread, as it reads only
    // `secrets`. Lets a caller look it up on a worker while it waits for something else.
    static SecretKey findSealKey(SecretStore& secrets);
    // Takes a key `findSealKey` found; no key leaves the usual look-up (which may make one).
    void adoptSealKey(SecretKey key);

private:
    std::optional<std::string> subscriptionSignature(std::string_view data, double savedAt) const;
    // The sealing key once found or made; a failed look-up (a keyring still locked) is not
    // remembered and is tried again at the next use.
    const SecretKey& sealKey();
    void dropSubscription();

    KeyValueStore& defaults_;
    SecretStore& secrets_;
    AppLog& log_;
    const DeviceIdentity& identity_;
    const core::Clock& clock_;
    std::optional<SecretKey> sealKey_;
};

}  // namespace nimbra::data
