/*
 * Tests the cache of account data kept between runs: the subscription, which is sealed with a key
 * from the secret store and signed, and the plainer profile, balance, service and purchase
 * entries. A save seals the JSON and writes it with a saving time and a signature; a read opens
 * the box, checks the signature and then the age. The tests change one of these parts, the clock
 * or the secret store between a save and a read. What matters is which failures drop the stored
 * cache, which leave it in place, and which are logged. A second DataCache over the same stores
 * stands for a later run.
 */
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/DataCache.hpp"
#include "App/Data/Stores/DeviceIdentity.hpp"
#include "App/Data/Stores/Digest.hpp"
#include "App/Data/Stores/SealedBox.hpp"
#include "tests/stores/StoreTestSupport.hpp"

namespace nimbra::data {
namespace {

using namespace std::chrono_literals;
using test::at;

// Goes through decode() as a server answer would. Without an argument the expires_at field is left
// out altogether, which leaves the age of the cache to decide. The private key is a fixed text, so
// tests can search the stored bytes for it.
SubscriptionResponse subscription(std::optional<std::string> expiresAt) {
    Json json =
        Json::parse(R"({"updated_at":"2026-01-05T10:00:00Z","servers":[{"id":"wg-1","name":"Oslo",
        "country":"NO","outbound":{"type":"wireguard","private_key":"c2EagyO6ZUrhjF=="}}]})");
    if (expiresAt) json["expires_at"] = *expiresAt;
    return SubscriptionResponse::decode(json);
}

// The members are declared in the order they depend on each other: the log, the identity and the
// cache refer to the stores and the clock above them.
class DataCacheTest : public ::testing::Test {
protected:
    test::TempStores t;
    test::ManualClock clock{at(1767621787500)};  // 2026-01-05 14:03:07.500 UTC
    AppLog log{t.secrets, *t.defaults, t.path("app-log.enc"), clock};
    DeviceIdentity identity{*t.defaults, t.path("no-machine-id")};
    DataCache cache{*t.defaults, t.secrets, log, identity, clock};

    // Fixes the device identifier that goes into the signature, so that tests can compute the same
    // signature themselves.
    void SetUp() override { t.defaults->setString("device_id", "device-a"); }

    // True if any one of the three entries is left, so a false answer means that the whole cache
    // is gone.
    bool subscriptionKeysPresent() const {
        return t.defaults->contains("cache_subscription") ||
               t.defaults->contains("cache_subscription_at") ||
               t.defaults->contains("cache_subscription_sig");
    }
    // Call it only once a key has been stored, since it dereferences the look-up without a check.
    std::string sealKey() const {
        return *t.secrets.item(DataCache::sealService, DataCache::sealAccount);
    }
    // Looks at the last line alone; tests that need exactly one entry count the lines as well.
    bool loggedMismatch() {
        const auto lines = log.lines();
        return !lines.empty() &&
               lines.back().ends_with("  subscription cache: signature mismatch — cache dropped");
    }
};

TEST_F(DataCacheTest, SubscriptionIsSealedSignedAndStampedToTheNearestSecond) {
    const auto saved = subscription("2026-02-01T00:00:00Z");
    cache.saveSubscription(saved);

    const std::string stored = *t.defaults->data("cache_subscription");
    // The private key from the subscription must not be readable in the stored bytes.
    EXPECT_EQ(stored.find("c2VjcmV0LWtleQ"), std::string::npos);
    const auto plain = SealedBox::open(sealKey(), stored);
    ASSERT_TRUE(plain);
    EXPECT_EQ(t.defaults->doubleValue("cache_subscription_at"), 1767621788.0);  // .5 rounds up
    // The signature is made over the opened JSON, not the sealed bytes, followed by a bar and the
    // saving time in whole seconds. Its key is the signing text followed directly by the device
    // identifier.
    const std::string expected = Digest::hex(Digest::hmacSha256(
        std::string(DataCache::defaultSigningText) + "device-a", *plain + "|1767621788"));
    EXPECT_EQ(t.defaults->string("cache_subscription_sig"), expected);
    EXPECT_EQ(cache.validSubscription(), saved);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DataCacheTest, AnyChangeDropsTheCacheAndLogsOnce) {
    // Each case spoils one thing that the seal or the signature covers. The byte at 20 lies behind
    // the 12-byte nonce, so the box no longer opens. The saving time is off by one second from the
    // 1767621788 that was signed, missing, or too large for a 64-bit count of seconds.
    const std::vector<std::pair<const char*, std::function<void(KeyValueStore&)>>> changes = {
        {"stored byte",
         [](KeyValueStore& d) {
             std::string b = *d.data("cache_subscription");
             b[20] ^= 0x01;
             d.setData("cache_subscription", b);
         }},
        {"saved-at", [](KeyValueStore& d) { d.setDouble("cache_subscription_at", 1767621789.0); }},
        {"saved-at missing", [](KeyValueStore& d) { d.remove("cache_subscription_at"); }},
        {"saved-at beyond 64 bits",
         [](KeyValueStore& d) { d.setDouble("cache_subscription_at", 1e300); }},
        {"signature missing", [](KeyValueStore& d) { d.remove("cache_subscription_sig"); }},
        {"other device", [](KeyValueStore& d) { d.setString("device_id", "device-b"); }},
        {"other signing text",
         [](KeyValueStore& d) { d.setString("cache_subscription_signing_text", "x"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Starts each case afresh: an empty log makes the count of one line meaningful, and the
        // device and signing text return to what they were before an earlier case changed them.
        log.clear();
        t.defaults->setString("device_id", "device-a");
        t.defaults->remove("cache_subscription_signing_text");
        cache.saveSubscription(subscription(std::nullopt));
        // Shows that the cache was good before the change, so its loss afterwards is due to the
        // change.
        ASSERT_TRUE(cache.validSubscription());
        change(*t.defaults);
        EXPECT_FALSE(cache.validSubscription());
        EXPECT_TRUE(loggedMismatch());
        EXPECT_FALSE(subscriptionKeysPresent());
        EXPECT_EQ(log.lines().size(), 1u);
        // The entries are gone, so this read finds no cache at all, which is not a mismatch and
        // adds no line.
        EXPECT_FALSE(cache.validSubscription());  // nothing left to log
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST_F(DataCacheTest, ExpiryDateDecidesElseOneDayAfterSaving) {
    struct Case {
        const char* name;
        std::optional<std::string> expiresAt;
        std::chrono::seconds readAfter;
        bool valid;
    };
    // Saving happens at 14:03:07. An expiry of 14:05:00.250 is still ahead one minute later, at
    // 14:04:07, and behind three minutes later, at 14:06:07. A date without a time or without a
    // zone does not count as an expiry, so those rows follow the one-day rule: valid after 86399
    // seconds, no longer after 86400.
    const Case cases[] = {
        {"future expiry, saved two days ago", "2026-03-01T00:00:00Z", 48h, true},
        {"past expiry, saved a minute ago", "2026-01-05T14:00:00Z", 1min, false},
        {"fractional expiry", "2026-01-05T14:05:00.250Z", 1min, true},
        {"fractional expiry passed", "2026-01-05T14:05:00.250+00:00", 3min, false},
        {"no expiry, within a day", std::nullopt, 86399s, true},
        {"no expiry, a day later", std::nullopt, 86400s, false},
        {"date without time", "2026-03-01", 86399s, true},
        {"date without time, a day later", "2026-03-01", 86400s, false},
        {"no zone, a day later", "2026-03-01T00:00:00", 86400s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock goes back to the same whole second for each row, because the row before has
        // moved it on.
        clock.set(at(1767621787000));
        cache.saveSubscription(subscription(c.expiresAt));
        clock.advance(c.readAfter);
        EXPECT_EQ(cache.validSubscription().has_value(), c.valid);
        EXPECT_TRUE(subscriptionKeysPresent());  // an expired cache stays stored
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(DataCacheTest, UnsealedCacheIsReadOnlyWhenNoSealingKeyExistedBefore) {
    const std::string plain = compactText(subscription(std::nullopt).encode());
    // Writes a cache as it looked before sealing, with a correct signature, so that only the
    // missing seal can decide how it is read.
    const auto writeUnsealed = [&] {
        t.defaults->setData("cache_subscription", plain);
        t.defaults->setDouble("cache_subscription_at", 1767621787.0);
        t.defaults->setString(
            "cache_subscription_sig",
            Digest::hex(Digest::hmacSha256(std::string(DataCache::defaultSigningText) + "device-a",
                                           plain + "|1767621787")));
    };
    writeUnsealed();
    EXPECT_TRUE(cache.validSubscription());  // first run with sealing: key made now
    EXPECT_TRUE(log.lines().empty());

    writeUnsealed();
    // The first cache made the key during its read, so this one finds it already stored. From then
    // on plain text is refused although its signature is right.
    DataCache later{*t.defaults, t.secrets, log, identity, clock};  // the key exists from now on
    EXPECT_FALSE(later.validSubscription());
    EXPECT_TRUE(loggedMismatch());
    EXPECT_FALSE(subscriptionKeysPresent());
}

TEST_F(DataCacheTest, WithoutTheSecretStoreNothingIsKeptInTheClearAndTheOldCacheStays) {
    cache.saveSubscription(subscription(std::nullopt));
    // A copy of all three entries, taken at once by calling the lambda on the spot, to compare
    // with after the refused save.
    const auto before = [&] {
        return std::tuple(t.defaults->data("cache_subscription"),
                          t.defaults->doubleValue("cache_subscription_at"),
                          t.defaults->string("cache_subscription_sig"));
    }();
    t.secrets.setFailLookups(true);
    // A new cache is needed because the fixture's one already got its key during the save above,
    // and would not feel the failing look-up.
    DataCache locked{*t.defaults, t.secrets, log, identity, clock};
    EXPECT_FALSE(locked.validSubscription());
    EXPECT_TRUE(subscriptionKeysPresent());  // may open again once the store is back
    // Moves the time so that a save which wrongly went through would show in the saving time as
    // well.
    clock.advance(60s);
    locked.saveSubscription(subscription("2026-03-01T00:00:00Z"));
    const auto after = std::tuple(t.defaults->data("cache_subscription"),
                                  t.defaults->doubleValue("cache_subscription_at"),
                                  t.defaults->string("cache_subscription_sig"));
    EXPECT_EQ(after, before);  // the last good cache is neither cleared nor replaced
    EXPECT_EQ(t.defaults->data("cache_subscription").value_or("").find("c2VjcmV0LWtleQ"),
              std::string::npos);
    // Having no key says nothing about the cache being changed, so no mismatch is logged.
    EXPECT_TRUE(log.lines().empty());
}

// A keyring still locked at start: the failed look-up is tried again at the next use, so the
// previous run's cache opens and later saves seal as usual.
TEST_F(DataCacheTest, AFailedKeyLookupIsRetriedAtTheNextUse) {
    cache.saveSubscription(subscription(std::nullopt));  // the previous run
    t.secrets.setFailLookups(true);
    DataCache next{*t.defaults, t.secrets, log, identity, clock};
    EXPECT_FALSE(next.validSubscription());
    // Without the key this save has to do nothing; writing it would replace the previous run's
    // cache.
    next.saveSubscription(subscription("2026-02-01T00:00:00Z"));
    EXPECT_TRUE(subscriptionKeysPresent());

    t.secrets.setFailLookups(false);  // unlocked
    const auto previous = next.validSubscription();
    ASSERT_TRUE(previous);
    // The save tried while the store was locked carried an expiry date, so its absence shows that
    // this is the previous run's cache.
    EXPECT_EQ(previous->expiresAt, std::nullopt);

    next.saveSubscription(subscription("2026-02-01T00:00:00Z"));
    const auto saved = next.validSubscription();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->expiresAt, "2026-02-01T00:00:00Z");
    EXPECT_TRUE(SealedBox::open(sealKey(), t.defaults->data("cache_subscription").value_or("")));
    EXPECT_TRUE(log.lines().empty());
}

// The same when the first look-up of the process fails before any cache was read.
TEST_F(DataCacheTest, ASaveWhileLockedIsTriedAfreshOnceTheStoreIsBack) {
    t.secrets.setFailLookups(true);
    cache.saveSubscription(subscription(std::nullopt));
    // With no key to seal with, nothing is written, not even the saving time or the signature.
    EXPECT_FALSE(subscriptionKeysPresent());
    t.secrets.setFailLookups(false);
    // The same cache object asks for the key again: a failed look-up is not remembered as the
    // final answer.
    cache.saveSubscription(subscription(std::nullopt));
    EXPECT_TRUE(cache.validSubscription());
}

TEST_F(DataCacheTest, AccountCachesAndSignOutCleanUp) {
    cache.saveProfile(Profile{"ann@example.com", "Ann"});
    cache.saveBalances({Balance{"EUR", 12.5}});
    cache.saveServices({});
    cache.savePurchases({});
    EXPECT_EQ(cache.cachedProfile(), (Profile{"ann@example.com", "Ann"}));
    EXPECT_EQ(cache.cachedBalances(), (std::vector<Balance>{{"EUR", 12.5}}));
    // A saved empty list comes back as an empty list, which is different from having nothing
    // cached.
    EXPECT_EQ(cache.cachedServices(), std::vector<Service>{});
    cache.saveBalances({Balance{"EUR", std::nan("")}});  // cannot be encoded: the old value stays
    EXPECT_EQ(cache.cachedBalances(), (std::vector<Balance>{{"EUR", 12.5}}));
    // The entry has an email but no name, so it does not decode and reads as no profile.
    t.defaults->setData("cache_profile", R"({"email":"ann@example.com"})");
    EXPECT_FALSE(cache.cachedProfile());

    cache.saveSubscription(subscription(std::nullopt));
    // Entries from other parts of the program are set too, so that clearing is tested against both
    // those it must remove and those it must leave.
    for (const char* key : {"cabinet_notif_owner", "cabinet_notif_cursor", "notif_log", "event_log",
                            "event_log_last_version", "cabinet_notif_cache", "elsewhere"}) {
        t.defaults->setString(key, "x");
    }
    t.secrets.store("eu.nimbra-vpn.mac.tokens", "oauth", "{}");
    cache.clearUserData();
    // Runs over the cache's own list of user keys, so a key added to that list is checked here
    // without a change to the test.
    for (const auto key : DataCache::userKeys) EXPECT_FALSE(t.defaults->contains(key)) << key;
    for (const char* key :
         {"notif_log", "device_id", "event_log", "event_log_last_version", "elsewhere"}) {
        EXPECT_TRUE(t.defaults->contains(key)) << key;
    }
    // Clearing the cached data leaves the token item in the secret store alone.
    EXPECT_TRUE(t.secrets.item("eu.nimbra-vpn.mac.tokens", "oauth"));
}

// The key looked up ahead (on a worker, while another request is on its way) is only ever found,
// never made; a found key is the one the cache then uses without asking again.
TEST_F(DataCacheTest, AKeyLookedUpAheadIsNeverMadeAndOnceFoundIsUsed) {
    const std::string stored(SealedBox::keySize, 'k');
    struct Case {
        const char* name;
        std::optional<std::string> item;
        bool failLookups;
        bool found;
    };
    const std::vector<Case> cases = {
        {"a key kept", stored, false, true},
        {"none kept", std::nullopt, false, false},
        {"a value of the wrong size", std::string("short"), false, false},
        {"a locked store", stored, true, false},
    };
    // Fresh stores for each case, so a key kept in one cannot be found in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempStores stores;
        if (c.item) stores.secrets.store(DataCache::sealService, DataCache::sealAccount, *c.item);
        stores.secrets.setFailLookups(c.failLookups);
        const SecretKey key = DataCache::findSealKey(stores.secrets);
        EXPECT_EQ(key.key.has_value(), c.found);
        EXPECT_FALSE(key.created);
        // Looking ahead changes nothing in the store: no key is added where none was kept, and the
        // value of the wrong size is not replaced.
        EXPECT_EQ(stores.secrets.item(DataCache::sealService, DataCache::sealAccount), c.item);
    }

    t.secrets.store(DataCache::sealService, DataCache::sealAccount, stored);
    // The key is handed over before the cache has needed one, so the save below has no reason to
    // look it up.
    cache.adoptSealKey(DataCache::findSealKey(t.secrets));
    t.secrets.setFailLookups(true);  // nothing is asked any more
    cache.saveSubscription(subscription(std::nullopt));
    // Opening with the known key shows that the adopted key sealed the cache, not a newly made
    // one.
    EXPECT_TRUE(SealedBox::open(stored, t.defaults->data("cache_subscription").value_or("")));
    EXPECT_TRUE(cache.validSubscription());
}

}  // namespace
}  // namespace nimbra::data
