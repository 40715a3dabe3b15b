// The update dialogs against the local service's feed: an offer and its answers, nothing newer,
// and the failures of a check and of an installation with their texts.

#include "App/Shell/UpdateDialogs.hpp"

#include <QSignalSpy>

#include "App/Data/Localization.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/State/Texts.hpp"
#include "App/Update/AppUpdater.hpp"
#include "Shared/Qt/GroupFolder.hpp"
#include "Shared/Qt/LanguagePackStore.hpp"
#include "tests/update/UpdateFeedFixture.hpp"

namespace nimbra::shell::test {
namespace {

using update::AppUpdater;
using update::UpdateEngine;
using Code = UpdateEngine::Code;

// Members are built in the order they are declared, and localization is initialised from
// textSettings, textChoices and packs, so it has to stay below all three.
class UpdateDialogsTest : public update::test::AppUpdaterFixture {
protected:
    // Starts a check and drains it before returning, so a test can read the dialog's state on the
    // next line without waiting.
    static void check(AppUpdater& updater) {
        updater.checkForUpdates();
        drain(updater);
    }

    // A store apart from `settings`, where the tests look for the skipped version, so the text
    // choices cannot disturb those expectations.
    std::shared_ptr<data::InMemoryKeyValueStore> textSettings =
        std::make_shared<data::InMemoryKeyValueStore>();
    app::AppSettings textChoices{textSettings};
    const shared::LanguagePackStore packs{shared::GroupFolder(std::nullopt)};
    // The dialogs' texts in English, from the built-in tables.
    data::Localization localization{{
        .settings = *textSettings,
        .choices = textChoices,
        .packs = packs,
        .resources = data::Localization::resourcesFolder(
            std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())),
        .overrides = {},
        .preferredLanguages = {"en"},
    }};
};

TEST_F(UpdateDialogsTest, AnOfferComesForwardAndEachAnswerReachesTheEngine) {
    // 0.1.18 is below the feed's 1.0.0, so each check in this test has something to offer.
    auto updater = make("0.1.18");
    UpdateDialogs dialogs(updater->engine(), localization);
    // A spy counts only what is emitted after it is made, so it has to exist before the first
    // check.
    QSignalSpy offers(&dialogs, &UpdateDialogs::offerShown);
    EXPECT_EQ(dialogs.kind(), "");

    check(*updater);
    EXPECT_EQ(dialogs.kind(), "available");
    EXPECT_EQ(dialogs.version(), "1.0.0");
    EXPECT_EQ(dialogs.notes(), "A newer Nimbra VPN from the local service.");
    EXPECT_EQ(dialogs.message(), "");
    EXPECT_EQ(offers.count(), 1);
    EXPECT_FALSE(updater->canCheckForUpdates()) << "the engine waits for the answer";

    // Closed without a choice: later, so the engine is free again.
    dialogs.answer("close");
    // The dialog closes within answer() itself; the drain that follows lets the engine finish with
    // the answer before its state is read.
    EXPECT_EQ(dialogs.kind(), "");
    drain(*updater);
    EXPECT_TRUE(updater->canCheckForUpdates());
    // Closing keeps 1.0.0 available and stores no skipped version, whereas "skip" below stores it
    // and clears the available one.
    EXPECT_EQ(updater->availableVersion(), "1.0.0");
    EXPECT_FALSE(settings->string(UpdateEngine::skippedVersionKey));

    check(*updater);
    ASSERT_EQ(dialogs.kind(), "available");
    dialogs.answer("skip");
    drain(*updater);
    EXPECT_EQ(settings->string(UpdateEngine::skippedVersionKey), "1.0.0");
    EXPECT_EQ(updater->availableVersion(), std::nullopt);

    // The skipped version is still stored here, yet a check asked for by hand offers 1.0.0 again.
    check(*updater);
    ASSERT_EQ(dialogs.kind(), "available");
    dialogs.answer("install");
    drain(*updater);
    ASSERT_EQ(installer->paths.size(), 1u);
    EXPECT_EQ(dialogs.kind(), "");
    // No dialog open: an answer changes nothing.
    dialogs.answer("install");
    drain(*updater);
    EXPECT_EQ(installer->paths.size(), 1u);
    // One offer for each of the three checks: closed, skipped, installed. The answer given with no
    // dialog open added none.
    EXPECT_EQ(offers.count(), 3);
}

TEST_F(UpdateDialogsTest, NothingNewerAndFailuresShowTheirTextsAndCloseOnAnyAnswer) {
    {
        // The same version as the feed's: equal does not count as newer.
        auto updater = make("1.0.0");
        UpdateDialogs dialogs(updater->engine(), localization);
        check(*updater);
        EXPECT_EQ(dialogs.kind(), "none");
        EXPECT_EQ(dialogs.message(), "");
        dialogs.answer("install");
        EXPECT_EQ(dialogs.kind(), "");
    }
    {
        // Stays false for the rest of the test; the last case fails at the feed, before any
        // installation.
        installer->succeeds = false;
        auto updater = make("0.1.18");
        UpdateDialogs dialogs(updater->engine(), localization);
        check(*updater);
        dialogs.answer("install");
        drain(*updater);
        EXPECT_EQ(dialogs.kind(), "error");
        EXPECT_EQ(dialogs.message(), app::qText(localization, "updater_error_install"));
        EXPECT_TRUE(updater->canCheckForUpdates());
        dialogs.answer("close");
        EXPECT_EQ(dialogs.kind(), "");
    }
    // Both sites answer 503, so neither can deliver the feed.
    script({answer("site-eu", feedPath, 503), answer("site-ru", feedPath, 503)});
    auto updater = make("0.1.18");
    UpdateDialogs dialogs(updater->engine(), localization);
    QSignalSpy offers(&dialogs, &UpdateDialogs::offerShown);
    check(*updater);
    EXPECT_EQ(dialogs.kind(), "error");
    EXPECT_EQ(dialogs.message(), app::qText(localization, "updater_error_feed"));
    // The line above compares two lookups in the same tables; the literal also pins the English
    // wording.
    EXPECT_EQ(dialogs.message(), "The update information could not be loaded. Try again later.");
    EXPECT_EQ(offers.count(), 0);
}

TEST(UpdateDialogsRulesTest, EveryFailureHasItsText) {
    // The three feed failures share one text. noUpdate is no failure and 99 has no text of its
    // own, so both fall back to err_unknown.
    const std::vector<std::pair<Code, std::string_view>> cases{
        {Code::feedUnreachable, "updater_error_feed"},
        {Code::feedUnreadable, "updater_error_feed"},
        {Code::feedRefused, "updater_error_feed"},
        {Code::downloadFailed, "updater_error_download"},
        {Code::packageRefused, "updater_error_package"},
        {Code::installFailed, "updater_error_install"},
        {Code::busy, "updater_error_busy"},
        {Code::noUpdate, "err_unknown"},
        {Code(99), "err_unknown"},
    };
    for (const auto& [code, key] : cases) EXPECT_EQ(UpdateDialogs::errorKey(int(code)), key);
}

}  // namespace
}  // namespace nimbra::shell::test
