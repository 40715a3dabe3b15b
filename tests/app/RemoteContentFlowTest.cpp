// The application configuration's remote content reaches the services' remote content and the
// update gate through the state object; a 426 from the backend requires an update.

#include <QSignalSpy>

#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "tests/app/AppStateFixture.hpp"

namespace nimbra::app::test {
namespace {

// Runs the signed-in state object against scripted answers to the app configuration request and
// reads the effects in remote content, settings and the update gate. Each test signs in, waits
// until the first reply has been taken in, then scripts another answer and fetches again with
// refreshAllInteractive. The order matters: the waits make sure that the later checks compare
// against content that has already arrived.
class RemoteContentFlowTest : public AppStateTest {
protected:
    std::vector<std::string> linkIds(std::string_view placement) const {
        std::vector<std::string> ids;
        // Missing content becomes an empty list, so a comparison fails with a readable message
        // instead of reading an empty optional. value_or returns the vector by value, which keeps
        // it alive for the whole loop.
        for (const auto& link : services.remoteContent.links(placement).value_or(
                 std::vector<data::RemoteContent::Link>{}))
            ids.push_back(link.id);
        return ids;
    }
};

TEST_F(RemoteContentFlowTest, ConfigurationReplyReachesRemoteContentAndGate) {
    // The running version here is "0.0.0": the seeded minimum "0.1.0" requires an update.
    ASSERT_EQ(data::Constants::appVersion(), "0.0.0");
    EXPECT_FALSE(services.updateGate.required()) << "nothing stored yet";
    services.localization.set("ru");
    // Connected before sign-in, so that the change made by the first fetch is counted.
    QSignalSpy contentChanged(&services.remoteContent, &data::RemoteContent::changed);

    signedIn();
    ASSERT_TRUE(pumpUntil([&] { return services.updateGate.required(); }));
    EXPECT_EQ(linkIds("support"), (std::vector<std::string>{"help", "telegram"}));
    EXPECT_EQ(linkIds("legal"), (std::vector<std::string>{"privacy", "terms"}));
    EXPECT_EQ(services.remoteContent.links("support")->front().title, "Помощь")
        << "texts in the interface language";
    EXPECT_EQ(services.remoteContent.currentBanner("paid")->id, "card-expiring");
    EXPECT_EQ(services.remoteContent.currentBanner("free")->id, "spring-offer");
    EXPECT_TRUE(services.remoteContent.features().isOn(data::RemoteFeatures::telegramSupport));
    EXPECT_TRUE(services.settings->contains(data::RemoteContent::storedKey));
    EXPECT_TRUE(pumpUntil([&] { return contentChanged.count() >= 1; }));
    // Then the language-pack catalogue: "is" asks for 0.1.0 as well.
    EXPECT_TRUE(pumpUntil([&] { return !services.languagePacks.available().empty(); }));
    EXPECT_EQ(services.languagePacks.available().front().code, "fa");
    EXPECT_EQ(services.languagePacks.available().size(), 1u);

    // A later rule that allows this version but recommends a newer one.
    auto body = Json::parse(R"({"app_version": {"min": "0.0.0", "recommended": "0.0.1"},
        "features": {"partial_bonus": false}})");
    auto rule = answering("backend", "GET", "/v1/app-config", 200);
    rule.body = body.dump();
    rule.contentType = "application/json";
    service->setRules({rule}, true);
    await(model->refresh.refreshAllInteractive());
    EXPECT_FALSE(services.updateGate.required());
    EXPECT_TRUE(services.updateGate.recommended());
    EXPECT_EQ(services.remoteContent.links(), std::nullopt) << "replaced whole";
    EXPECT_FALSE(services.remoteContent.features().isOn(data::RemoteFeatures::partialBonus));
}

TEST_F(RemoteContentFlowTest, UpgradeRequiredAnswerGatesForTheRestOfTheRun) {
    auto& vm = signedIn();
    // Without this wait the snapshot below could be taken before anything was stored.
    ASSERT_TRUE(pumpUntil([&] { return services.remoteContent.versionRule().has_value(); }));
    const auto stored = services.settings->data(data::RemoteContent::storedKey);

    service->setRules({answering("backend", "GET", "/v1/app-config", 426)}, true);
    await(vm.refresh.refreshAllInteractive());
    EXPECT_TRUE(services.updateGate.demandedByServer());
    EXPECT_TRUE(services.updateGate.required());
    EXPECT_EQ(services.settings->data(data::RemoteContent::storedKey), stored)
        << "a failed fetch leaves the content";

    // A rule that allows every version does not lift it.
    auto rule = answering("backend", "GET", "/v1/app-config", 200);
    rule.body = R"({"app_version": {"min": "0.0.0"}})";
    rule.contentType = "application/json";
    service->setRules({rule}, true);
    await(vm.refresh.refreshAllInteractive());
    // Shows that the new rule was taken in, so the gate is still closed because of the earlier 426
    // and not because of an old rule.
    EXPECT_EQ(services.remoteContent.versionRule()->min, "0.0.0");
    EXPECT_TRUE(services.updateGate.required());
}

}  // namespace
}  // namespace nimbra::app::test
