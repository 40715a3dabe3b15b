#include <gtest/gtest.h>

#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/Data/Stores/TokenStore.hpp"

namespace nimbra::data {
namespace {

// Every field differs between the two sets, so a save that kept part of the old item would fail
// the comparison.
const Tokens first{"access-1", "refresh-1", 1767625387};
const Tokens second{"access-2", "refresh-2", 1767628987};

TEST(TokenStore, SaveReplacesTheOneItem) {
    MemorySecretStore secrets;
    TokenStore store(secrets);
    EXPECT_FALSE(store.load());
    EXPECT_TRUE(store.save(first, "eu"));
    EXPECT_EQ(store.load(), (TokenStore::Stored{first, "eu"}));
    EXPECT_TRUE(store.save(second, "ru"));
    EXPECT_EQ(secrets.itemCount(), 1u);
    EXPECT_EQ(store.load(), (TokenStore::Stored{second, "ru"}));
    // Reads the raw item to pin its layout: a changed key name would make items saved earlier load
    // as absent.
    const auto json =
        nlohmann::json::parse(*secrets.item(TokenStore::service, TokenStore::account));
    EXPECT_EQ(json, nlohmann::json::parse(
                        R"({"tokens":{"accessToken":"access-2","refreshToken":"refresh-2",
                                                        "expiresAt":1767628987},"site":"ru"})"));

    store.clear();
    EXPECT_FALSE(store.load());
    // Clearing an already empty store must stay harmless.
    store.clear();
    EXPECT_FALSE(store.load());
}

TEST(TokenStore, AFailedWriteIsToldAndKeepsThePreviousTokens) {
    MemorySecretStore secrets;
    TokenStore store(secrets);
    store.save(first, "eu");
    // Switched on after the first save, so there is an earlier item that the failed one could have
    // damaged.
    secrets.setFailStores(true);
    EXPECT_FALSE(store.save(second, "eu"));
    secrets.setFailStores(false);
    EXPECT_EQ(store.load(), (TokenStore::Stored{first, "eu"}));
}

TEST(TokenStore, ItemsThatDoNotDecodeOrCannotBeReadLoadAsAbsent) {
    MemorySecretStore secrets;
    TokenStore store(secrets);
    // Writes the item directly, since `save` could not produce these malformed or extended forms.
    const auto put = [&](const char* json) {
        secrets.store(TokenStore::service, TokenStore::account, json);
    };

    // The tokens are complete but the site is missing, which makes the whole item count as absent.
    put(R"({"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":5}})");
    EXPECT_FALSE(store.load());
    // Unknown keys are ignored both beside the tokens and inside them.
    put(R"({"tokens":{"accessToken":"a","refreshToken":"r","expiresAt":5,"x":1},"site":"eu","extra":[1]})");
    EXPECT_EQ(store.load(), (TokenStore::Stored{{"a", "r", 5}, "eu"}));
    // The valid item is still stored, so the empty result comes from the failed lookup alone.
    secrets.setFailLookups(true);
    EXPECT_FALSE(store.load());
    secrets.setFailLookups(false);
    put("not json");
    EXPECT_FALSE(store.load());
}

}  // namespace
}  // namespace nimbra::data
