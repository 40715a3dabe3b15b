// The update-required view's rules: the pill, the texts, which buttons show, the kill-switch
// action and where support opens; and the bell's icon and name.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Design/Palette.hpp"
#include "App/State/Texts.hpp"
#include "App/UI/BellRinger.hpp"
#include "App/UI/RootViewState.hpp"
#include "App/UI/UpdateRequiredModel.hpp"
#include "tests/app/TunnelHealthFixture.hpp"

namespace nimbra::app::test {
namespace {

using Pill = UpdateRequiredModel::Pill;
using State = vpn::Connection::State;
using VersionRule = data::RemoteContent::VersionRule;
using Link = data::RemoteContent::Link;
using Text = std::optional<std::string>;

// All three parts share one type, so swapped arguments would still compile: the order is minimum,
// recommended, message. An empty pair of braces at a call stands for an absent part.
VersionRule versionRule(Text min, Text recommended, Text message) {
    return {std::move(min), std::move(recommended), std::move(message)};
}

// English texts for the rules that are handed theirs.
const data::TableLocalization& updateRulesTexts() {
    // Static, so the returned reference stays valid for the whole run; the bell test below hands
    // out a pointer to this table that owns nothing. The first table is empty, which leaves the
    // second to supply the texts.
    static const data::TableLocalization texts(
        "en", {},
        {{"update_ks_holding", "Kill switch holding"},
         {"update_vpn_on", "VPN on"},
         {"update_text", "An update is required"},
         {"update_versions", "Installed %1$@ · required %2$@"},
         {"settings_chat", "Chat"},
         {"tab_notifications", "Notifications"},
         {"a11y_notifications_unread", "%lld unread"}});
    return texts;
}

// The rules are static functions of plain values, so they are checked here without a model, a
// service or a connection.
TEST(UpdateRequiredRulesTest, TheKillSwitchHoldingWinsThePillOverAConnectedState) {
    struct Case {
        bool holding;
        State state;
        Pill pill;
    };
    // The first row decides the precedence: Connected alone would give VpnOn, yet with the kill
    // switch holding it must not. With nothing held, Connected is the one state that earns a pill;
    // the states on the way up or down and Failed give None.
    for (const auto& c : std::vector<Case>{
             {true, State::Connected, Pill::KillSwitchHolding},
             {true, State::Disconnected, Pill::KillSwitchHolding},
             {false, State::Connected, Pill::VpnOn},
             {false, State::Connecting, Pill::None},
             {false, State::Disconnecting, Pill::None},
             {false, State::Failed, Pill::None},
             {false, State::Disconnected, Pill::None},
         }) {
        SCOPED_TRACE(std::to_string(c.holding) + " " + std::to_string(int(c.state)));
        EXPECT_EQ(UpdateRequiredModel::pillFor(c.holding, c.state), c.pill);
    }
    EXPECT_EQ(UpdateRequiredModel::pillTextFor(Pill::KillSwitchHolding, updateRulesTexts()),
              qText(updateRulesTexts(), "update_ks_holding"));
    EXPECT_EQ(UpdateRequiredModel::pillColorFor(Pill::KillSwitchHolding), design::Palette::warning);
    EXPECT_EQ(UpdateRequiredModel::pillTextFor(Pill::VpnOn, updateRulesTexts()),
              qText(updateRulesTexts(), "update_vpn_on"));
    EXPECT_EQ(UpdateRequiredModel::pillColorFor(Pill::VpnOn), design::Palette::tint);
    // None still has a text and a colour, an empty string and full transparency, so a caller can
    // ask for both without treating it as a special case.
    EXPECT_TRUE(UpdateRequiredModel::pillTextFor(Pill::None, updateRulesTexts()).isEmpty());
    EXPECT_EQ(UpdateRequiredModel::pillColorFor(Pill::None).alpha(), 0);

    // The kill-switch button: the setting or a held kill switch, either alone.
    EXPECT_FALSE(UpdateRequiredModel::showsKillSwitchFor(false, false));
    EXPECT_TRUE(UpdateRequiredModel::showsKillSwitchFor(true, false));
    EXPECT_TRUE(UpdateRequiredModel::showsKillSwitchFor(false, true));
}

TEST(UpdateRequiredRulesTest, TheMessageIsTheRulesOwnAndTheVersionsLineNeedsAMinimum) {
    // No rule at all and a rule without a message both fall back to the general text.
    EXPECT_EQ(UpdateRequiredModel::messageFor(std::nullopt, updateRulesTexts()),
              qText(updateRulesTexts(), "update_text"));
    EXPECT_EQ(UpdateRequiredModel::messageFor(versionRule("2.0", {}, {}), updateRulesTexts()),
              qText(updateRulesTexts(), "update_text"));
    // The message counts by itself: this rule names no minimum version, and its text is still used
    // word for word.
    EXPECT_EQ(
        UpdateRequiredModel::messageFor(versionRule({}, {}, "Please update"), updateRulesTexts()),
        "Please update");

    EXPECT_TRUE(
        UpdateRequiredModel::versionsFor("1.4.0", std::nullopt, updateRulesTexts()).isEmpty());
    // A recommended version does not stand in for the minimum: with "2.0" only recommended, the
    // line stays empty.
    EXPECT_TRUE(
        UpdateRequiredModel::versionsFor("1.4.0", versionRule({}, "2.0", {}), updateRulesTexts())
            .isEmpty());
    // The running version first, then the minimum; a translation that swaps them says so.
    const data::TableLocalization swapped(
        "ru", data::TableLocalization::Table{{"update_versions", "need %2$@, have %1$@"}},
        data::TableLocalization::Table{{"update_versions", "Installed %1$@ · required %2$@"}});
    // The placeholders are filled by number, not by place: %2$@ comes first in this text and still
    // takes the minimum. Filling them from left to right would give "need 1.4.0, have 2.0.1".
    EXPECT_EQ(UpdateRequiredModel::versionsFor("1.4.0", versionRule("2.0.1", {}, {}), swapped),
              "need 2.0.1, have 1.4.0");
}

TEST(UpdateRequiredRulesTest, SupportOpensTheFirstHttpsLinkOrTheSitesChatPage) {
    // Absent content and an empty list both mean no link, which is the case where openSupport
    // turns to the chat sheet.
    EXPECT_FALSE(UpdateRequiredModel::supportLink(std::nullopt));
    EXPECT_FALSE(UpdateRequiredModel::supportLink(std::vector<Link>{}));
    // Both links are https and share a placement, so their order alone decides.
    const std::vector<Link> links{
        {"tg", "support", "https://t.example/nimbra", "Telegram", std::nullopt},
        {"mail", "support", "https://mail.example/", "Mail", std::nullopt},
    };
    EXPECT_EQ(UpdateRequiredModel::supportLink(links), QUrl("https://t.example/nimbra"));
    // A plain http link is passed over, not opened, and with no other in the list there is no link
    // at all.
    EXPECT_FALSE(UpdateRequiredModel::supportLink(
        std::vector<Link>{{"x", "support", "http://t.example/", "X", std::nullopt}}));

    // A row without a url expects no sheet; its label and host are then never compared.
    struct Case {
        std::string base;
        std::optional<std::string> url;
        std::string label;
        std::optional<std::string> host;
    };
    for (const auto& c : std::vector<Case>{
             {"https://pay.example.com", "https://pay.example.com/support/chat?embed=1",
              "pay.example.com", "pay.example.com"},
             {"https://Pay.Example.COM:8443", "https://Pay.Example.COM:8443/support/chat?embed=1",
              "Pay.Example.COM:8443", "pay.example.com"},
             // The local service on loopback is served over plain http.
             {"http://127.0.0.1:8080", "http://127.0.0.1:8080/support/chat?embed=1",
              "http://127.0.0.1:8080", "127.0.0.1"},
             // No sheet rather than a broken one.
             {"http://pay.example.com", std::nullopt, "", std::nullopt},
             {"", std::nullopt, "", std::nullopt},
             {"pay.example.com", std::nullopt, "", std::nullopt},
             {"https://pay example.com", std::nullopt, "", std::nullopt},
         }) {
        SCOPED_TRACE(c.base);
        const auto sheet = UpdateRequiredModel::chatSheet(c.base, "an-id", updateRulesTexts());
        // Both sides must agree before the url of the row is read below; the next line then skips
        // the rows where neither has a value.
        ASSERT_EQ(sheet.has_value(), c.url.has_value());
        if (!sheet) continue;
        EXPECT_EQ(sheet->id, "an-id");
        EXPECT_EQ(sheet->url, *c.url);
        EXPECT_EQ(sheet->domainLabel, c.label);
        EXPECT_EQ(sheet->title, updateRulesTexts().string("settings_chat"));
        EXPECT_EQ(sheet->externalHost, c.host);
        EXPECT_FALSE(sheet->prefillEmail);
    }
}

TEST(BellTextsTest, TheBadgeAndTheCountShowOnlyWhileSomethingIsUnread) {
    EXPECT_EQ(BellRinger::iconFor(0), "bell");
    // A count below zero is treated like zero, so it brings no badge.
    EXPECT_EQ(BellRinger::iconFor(-1), "bell");
    EXPECT_EQ(BellRinger::iconFor(1), "bell.badge");
    const auto& texts = updateRulesTexts();
    EXPECT_EQ(BellRinger::accessibleNameFor(0, texts), qText(texts, "tab_notifications"));
    BellRinger bell;
    EXPECT_EQ(bell.accessibleName(), "") << "no texts handed in yet";
    // This shared pointer has no owner behind it and deletes nothing. It is valid only because the
    // table is static and outlives the bell.
    bell.setTexts(
        std::shared_ptr<const data::LocalizationProvider>(std::shared_ptr<void>(), &texts));
    // The spies are attached after the texts are handed in, so they count only what setUnread
    // causes.
    QSignalSpy changes(&bell, &BellRinger::unreadChanged);
    QSignalSpy names(&bell, &BellRinger::accessibleNameChanged);
    bell.setUnread(3);
    EXPECT_EQ(changes.count(), 1);
    // The name includes the count, so a new count has to announce the name as well, or a screen
    // reader would keep the old one.
    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(bell.icon(), "bell.badge");
    EXPECT_EQ(bell.accessibleName().toStdString(), texts.plural("a11y_notifications_unread", 3));
}

class UpdateRequiredTest : public TunnelHealthTest {
protected:
    // The local service's version rule would require an update of a development build: the gate
    // is moved by the tests alone.
    UpdateRequiredTest() {
        // Set in the constructor so that it is in place before a test calls ready().
        hooks.evaluateUpdateGate = [] {};
    }

    // A null argument leaves the "links" key out altogether instead of storing a null under it.
    void serveContent(data::Json links) {
        std::map<std::string, data::Json> content;
        if (!links.is_null()) content["links"] = std::move(links);
        services.remoteContent.replace(content);
    }
};

// The application's localization, with its plural rules.
TEST_F(UpdateRequiredTest, TheLocalizedPluralReachesTheBell) {
    const auto& texts = services.localization;
    const auto name = BellRinger::accessibleNameFor(1, texts);
    EXPECT_NE(name, "a11y_notifications_unread");
    EXPECT_TRUE(name.contains('1')) << name.toStdString();
    EXPECT_NE(BellRinger::accessibleNameFor(1, texts), BellRinger::accessibleNameFor(5, texts));
}

TEST_F(UpdateRequiredTest, TurningTheKillSwitchOffLogsItsOwnLineAndDisconnects) {
    // Set before ready(), so the model finds the setting already on when it is built.
    settings->setBool("kill_switch", true);
    auto& vm = ready();
    UpdateRequiredModel model(UpdateRequiredModel::Parts::from(vm), services,
                              [] { return std::string("1.0.0"); });
    EXPECT_TRUE(model.showsKillSwitch());
    EXPECT_FALSE(model.showsDisconnect());
    // The setting being on is not the same as the kill switch holding: it brings the button but no
    // pill.
    EXPECT_EQ(model.pill(), Pill::None);

    connected(vm);
    EXPECT_TRUE(model.showsDisconnect());
    EXPECT_EQ(model.pill(), Pill::VpnOn);
    // Attached once connected, so the changes counted at the end come from turning the kill switch
    // off.
    QSignalSpy changes(&model, &UpdateRequiredModel::changed);

    model.turnOffKillSwitch();
    // Its own line, before the disconnect's.
    EXPECT_EQ(logged(UpdateRequiredModel::killSwitchLogLine), 1);
    // The home banner's wording must not appear, or the log could not tell which view was used.
    EXPECT_EQ(logged("vpn: kill switch turned off from the home banner"), 0);
    const auto lines = services.log.lines();
    const auto own = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.ends_with(UpdateRequiredModel::killSwitchLogLine);
    });
    ASSERT_NE(own, lines.end());
    // The search starts at the view's own line, so a disconnect request logged only before it
    // would not be found. This is what proves the order.
    EXPECT_NE(std::find_if(own, lines.end(),
                           [](const std::string& line) {
                               return line.find("vpn: disconnect requested") != std::string::npos;
                           }),
              lines.end());
    EXPECT_EQ(settings->boolean("kill_switch"), false);
    // The setting is already off here, but the disconnect finishes later and has to be waited for.
    ASSERT_TRUE(walk([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    EXPECT_EQ(daemon->count("disconnect"), 1u);
    EXPECT_FALSE(model.showsKillSwitch());
    EXPECT_FALSE(model.showsDisconnect());
    EXPECT_EQ(model.pill(), Pill::None);
    // A lower bound, since the setting and the connection each change what the view shows and the
    // number of steps between is not fixed.
    EXPECT_GE(changes.count(), 2);
}

TEST_F(UpdateRequiredTest, TheKillSwitchActionFollowsASettingChangedElsewhere) {
    auto& vm = ready();
    UpdateRequiredModel model(UpdateRequiredModel::Parts::from(vm), services);
    EXPECT_FALSE(model.showsKillSwitch());
    QSignalSpy changes(&model, &UpdateRequiredModel::changed);
    // Changed through the application's settings and not through the model, which has to notice by
    // itself and signal once.
    services.appSettings.setKillSwitch(true);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(model.showsKillSwitch());
    services.appSettings.setKillSwitch(false);
    EXPECT_FALSE(model.showsKillSwitch());
}

TEST_F(UpdateRequiredTest, AServerSupportLinkGoesToTheBrowserAndNoSheetOpens) {
    auto& vm = ready();
    serveContent(data::Json::array({{{"id", "tg"},
                                     {"placement", "support"},
                                     {"url", "https://t.example/nimbra"},
                                     {"titles", {{"en", "Telegram"}}}}}));
    UpdateRequiredModel model(UpdateRequiredModel::Parts::from(vm), services);
    QSignalSpy opened(&model, &UpdateRequiredModel::openExternally);
    model.openSupport();
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toUrl(), QUrl("https://t.example/nimbra"));
    // A sheet would be prepared in the background, so its absence means something only once the
    // services are idle.
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    EXPECT_FALSE(model.webSheet());
}

TEST_F(UpdateRequiredTest, WithoutALinkTheSitesChatOpensInASheetThatGoesWithTheView) {
    auto& vm = ready();
    // An https link, but placed under "legal": it must not be taken for a support link.
    serveContent(data::Json::array({{{"id", "legal"},
                                     {"placement", "legal"},
                                     {"url", "https://legal.example/"},
                                     {"titles", {{"en", "Terms"}}}}}));
    UpdateRequiredModel model(UpdateRequiredModel::Parts::from(vm), services);
    QSignalSpy opened(&model, &UpdateRequiredModel::openExternally);
    model.openSupport();
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    EXPECT_EQ(opened.count(), 0);
    ASSERT_TRUE(model.webSheet());
    const auto base = services.endpoints.paymenterBase(vm.session.site().id);
    EXPECT_EQ(model.webSheet()->url, base + "/support/chat?embed=1");
    EXPECT_EQ(model.webSheet()->title, services.localization.string("settings_chat"));
    EXPECT_EQ(model.webSheetValue().value("url").toString().toStdString(), model.webSheet()->url);
    const auto first = model.webSheet()->id;

    // Each request is a new presentation.
    model.openSupport();
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    // The address is the same both times, so only the id tells the two presentations apart.
    EXPECT_NE(model.webSheet()->id, first);
    model.closeWebSheet();
    EXPECT_FALSE(model.webSheet());
    EXPECT_TRUE(model.webSheetValue().isEmpty());

    // A page still being prepared when the view goes opens nothing.
    model.openSupport();
    // Discarded before the event loop runs again, while the page is still under way. Waiting for
    // idle afterwards gives a late result its chance to appear.
    model.discard();
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    EXPECT_FALSE(model.webSheet());
}

TEST_F(UpdateRequiredTest, TheRootsCoverDropsTheSheetWhenTheUpdateIsNoLongerRequired) {
    auto& vm = ready();
    RootViewState root(RootViewState::Parts::from(vm), services);
    services.remoteContent.replace({{"app_version", {{"min", "99.0"}}}});
    // Called by hand because the fixture empties the hook that would do it.
    services.updateGate.evaluate();
    ASSERT_TRUE(root.showsUpdateRequired());
    // The reference is used again after the cover has gone, so the test relies on the root keeping
    // the model alive.
    auto& model = *root.updateRequired();
    EXPECT_FALSE(model.versionsText().isEmpty());
    model.openSupport();
    ASSERT_TRUE(pumpUntil([&] { return services.idle() && model.webSheet(); }));

    services.remoteContent.replace({});
    services.updateGate.evaluate();
    EXPECT_FALSE(root.showsUpdateRequired());
    // Nobody called closeWebSheet: the end of the requirement alone has to drop the sheet.
    EXPECT_FALSE(model.webSheet());
    EXPECT_TRUE(model.versionsText().isEmpty());
}

}  // namespace
}  // namespace nimbra::app::test
