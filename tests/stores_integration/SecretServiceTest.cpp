/*
 * Exercises the libsecret-backed store, and the token store and encrypted log built on it, against
 * a Secret Service. The environment decides which half runs: the fixture's tests need a private
 * keyring, while the last test needs the session bus to be unreachable, so a single run covers one
 * half and skips the other. Items in the keyring outlive a test's objects, which is why tests
 * clear what they depend on before they start.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/LibsecretStore.hpp"
#include "App/Data/Stores/TokenStore.hpp"

namespace nimbra::data {
namespace {

// Only the presence of the variable counts: an empty value or "0" turns this on as well.
bool expectNoBus() {
    return std::getenv("NIMBRA_EXPECT_NO_BUS") != nullptr;
}

class SecretService : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, so no item is touched unless the keyring is
    // declared private.
    void SetUp() override {
        if (expectNoBus()) GTEST_SKIP() << "run without a session bus";
        // Never the user's own keyring: these tests remove the application's items.
        if (std::getenv("NIMBRA_PRIVATE_KEYRING") == nullptr) {
            GTEST_SKIP() << "no private Secret Service: run through run-with-keyring.sh";
        }
    }

    // Without `XDG_DATA_HOME` the path falls under `/nonexistent` and not in a real home folder.
    std::filesystem::path scratch() const {
        const char* home = std::getenv("XDG_DATA_HOME");
        return std::filesystem::path(home ? home : "/nonexistent") / "eu.nimbra-vpn.mac";
    }

    LibsecretStore secrets;
};

TEST_F(SecretService, ItemsAreFoundReplacedAndRemoved) {
    // Bytes run 0, 7, 14 up to 217. The first is zero, so treating the secret as a C string would
    // give back an empty one.
    std::string key(32, '\0');
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(i * 7);  // zero bytes too

    EXPECT_EQ(secrets.find("nimbra.test", "a").status, SecretStore::Status::notFound);
    ASSERT_TRUE(secrets.store("nimbra.test", "a", key));
    ASSERT_TRUE(secrets.store("nimbra.test", "b", "other"));
    auto found = secrets.find("nimbra.test", "a");
    ASSERT_EQ(found.status, SecretStore::Status::found);
    EXPECT_EQ(found.data, key);

    // Same service and account, so the value is replaced; `b` shares only the service and must
    // keep its own.
    ASSERT_TRUE(secrets.store("nimbra.test", "a", "second"));
    EXPECT_EQ(secrets.find("nimbra.test", "a").data, "second");
    EXPECT_EQ(secrets.find("nimbra.test", "b").data, "other");

    EXPECT_TRUE(secrets.remove("nimbra.test", "a"));
    // Removing an item that is already gone still succeeds.
    EXPECT_TRUE(secrets.remove("nimbra.test", "a"));
    EXPECT_EQ(secrets.find("nimbra.test", "a").status, SecretStore::Status::notFound);
    EXPECT_EQ(secrets.find("nimbra.test", "b").status, SecretStore::Status::found);
}

TEST_F(SecretService, TokenStoreKeepsOneItem) {
    TokenStore store(secrets);
    store.clear();
    EXPECT_FALSE(store.load());
    store.save(Tokens{"access-1", "refresh-1", 100}, "eu");
    store.save(Tokens{"access-2", "refresh-2", 200}, "ru");
    EXPECT_EQ(store.load(), (TokenStore::Stored{Tokens{"access-2", "refresh-2", 200}, "ru"}));
    store.clear();
    EXPECT_FALSE(store.load());
    EXPECT_EQ(secrets.find(TokenStore::service, TokenStore::account).status,
              SecretStore::Status::notFound);
}

TEST_F(SecretService, LogKeyIsMadeOnceAndOpensTheFileInTheNextProcess) {
    const auto file = scratch() / "app-log.enc";
    InMemoryKeyValueStore defaults;
    // Drops a key left by an earlier run, so the log has to make one itself.
    secrets.remove(AppLog::keyService, AppLog::keyAccount);
    {
        // The inner block destroys this log before the file is checked and opened again, as the
        // end of a process would.
        AppLog log(secrets, defaults, file);
        log.write("first process");
    }
    const auto key = secrets.find(AppLog::keyService, AppLog::keyAccount);
    ASSERT_EQ(key.status, SecretStore::Status::found);
    EXPECT_EQ(key.data.size(), 32u);
    ASSERT_TRUE(std::filesystem::exists(file));

    AppLog next(secrets, defaults, file);
    ASSERT_EQ(next.lines().size(), 1u);
    EXPECT_TRUE(next.lines()[0].ends_with("  first process"));
    // An unchanged key shows that the second log reused the stored one instead of making its own.
    EXPECT_EQ(secrets.find(AppLog::keyService, AppLog::keyAccount).data, key.data);
}

// Not a fixture test, because the fixture's `SetUp` skips in exactly the environment this one
// needs.
TEST(SecretServiceUnavailable, IsAnErrorNotAMissingItem) {
    if (!expectNoBus()) GTEST_SKIP() << "only run with an unreachable session bus";
    LibsecretStore secrets;
    EXPECT_EQ(secrets.find(AppLog::keyService, AppLog::keyAccount).status,
              SecretStore::Status::failed);
    EXPECT_FALSE(secrets.store("nimbra.test", "a", "x"));
    // The caller learns that the session was not kept.
    EXPECT_FALSE(TokenStore(secrets).save(Tokens{"access", "refresh", 100}, "eu"));

    // The log then lives in memory only and writes no file.
    const auto file = std::filesystem::temp_directory_path() / "nimbra-no-bus-app-log.enc";
    // A file left by an earlier run would make the last check fail.
    std::filesystem::remove(file);
    InMemoryKeyValueStore defaults;
    AppLog log(secrets, defaults, file);
    log.write("kept in memory");
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace nimbra::data
