// A session that the keyring cannot take: signed in for this run, and told so.
#include "tests/app/AppStateFixture.hpp"

#include <gtest/gtest.h>

#include "App/Data/Crypto/Pkce.hpp"
#include "tools/nimbra-headless/DemoSignIn.hpp"

namespace nimbra::app {
namespace {

using namespace test;

class KeyringSessionTest : public AppStateTest {
protected:
    // Goes through the whole sign-in: one PKCE pair is used both to obtain the demo code and to
    // redeem it, since the exchange needs the verifier that belongs to the challenge. Returns
    // nothing on success, else the error.
    std::optional<std::string> signIn(AppState& vm) {
        const auto site = services.siteConfig("eu");
        const auto pkce = data::newPkce(site);
        const auto code =
            await(headless::demoAuthorizationCode(clock, pkce, site.paymenterBase, std::nullopt));
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value; a
        // missing code goes on as an empty string.
        EXPECT_TRUE(code);
        return await(vm.sessionController.completeOAuth(pkce, code.value_or("")));
    }
};

TEST_F(KeyringSessionTest, ASignInIsKeptForThisRunAndWarnsOnlyWhenTheKeyringFails) {
    for (const bool keyring : {true, false}) {
        SCOPED_TRACE(keyring ? "keyring" : "no keyring");
        // Set before the state object is made, so the whole round sees the same keyring.
        secrets.setFailStores(!keyring);
        auto& vm = make();

        EXPECT_EQ(signIn(vm), std::nullopt);

        EXPECT_EQ(vm.root.phase(), Phase::Main);
        EXPECT_TRUE(vm.session.signedIn());
        EXPECT_EQ(vm.session.keptInMemoryOnly(), !keyring);
        EXPECT_EQ(services.tokenStore.load().has_value(), keyring);
        // The working keyring takes the first round, so the line is expected 0 times there and
        // once after the second.
        EXPECT_EQ(logged("auth: no keyring available"), keyring ? 0 : 1);
        if (keyring) {
            EXPECT_FALSE(vm.root.toast());
        } else {
            ASSERT_TRUE(vm.root.toast());
            EXPECT_EQ(vm.root.toast()->kind, ToastMessage::Kind::Warning);
            EXPECT_EQ(vm.root.toast()->text.toStdString(), text("toast_no_keyring"));
        }
        // Signing out clears the memory-only mark and leaves the second round to start from the
        // sign-in phase.
        vm.sessionController.logout(false);
        ASSERT_TRUE(runUntil([&] { return vm.root.phase() == Phase::Auth; }));
        EXPECT_FALSE(vm.session.keptInMemoryOnly());
    }
}

TEST_F(KeyringSessionTest, ARefreshedTokenFollowsTheKeyringComingAndGoing) {
    secrets.setFailStores(true);
    auto& vm = make();
    ASSERT_EQ(signIn(vm), std::nullopt);
    // Without this, the loops would wake as the clock jumps and could refresh the tokens before
    // the test asks.
    vm.refresh.stopPolling();
    ASSERT_TRUE(vm.session.keptInMemoryOnly());

    // The keyring is unlocked: the next refreshed tokens are kept in it.
    secrets.setFailStores(false);
    // 3570 s on, the token is close enough to its end to be refreshed, and storing the new tokens
    // is what clears the mark.
    clock.advance(std::chrono::seconds(3600 - 30));
    ASSERT_TRUE(await(vm.session.validAccessToken()));
    EXPECT_FALSE(vm.session.keptInMemoryOnly());
    ASSERT_TRUE(services.tokenStore.load());
    EXPECT_EQ(services.tokenStore.load()->tokens, *vm.session.tokens());

    // And locked again.
    secrets.setFailStores(true);
    // The tokens just refreshed have to age as well before the next call replaces them; only then
    // is the locked keyring tried.
    clock.advance(std::chrono::seconds(3600));
    ASSERT_TRUE(await(vm.session.validAccessToken()));
    EXPECT_TRUE(vm.session.keptInMemoryOnly());
}

}  // namespace
}  // namespace nimbra::app
