// The connect control's rules as tables: status text and colour by priority, the button's
// border, glow and icon, the arc's motion, the tap, one frame of the ring, the capsule and the
// address line.

#include <gtest/gtest.h>

#include "App/UI/HomeRules.hpp"

namespace nimbra::app::home {
namespace {

// The other fields keep HomeState's own defaults, so a row names only what it changes. The tables
// count on the flags starting out false: at(State::Connected) alone has to read
// "status_connected".
HomeState at(State state) {
    HomeState home;
    home.state = state;
    return home;
}

// Takes the state by value and the flag as a pointer to member, so one helper can raise whichever
// bool a row needs and hands back a changed copy.
HomeState with(HomeState home, bool HomeState::*flag) {
    home.*flag = true;
    return home;
}

// Both tables are empty, and a key without an entry comes back as itself. Expectations such as
// "server_auto" therefore check which key was chosen, not how it is worded.
const data::TableLocalization l10n("en", {}, {});

// The order checked is held, switching, recovering, fill hold, verifying, then the plain state.
// The first rows raise lower flags next to the winning one, so swapping two neighbours in the
// rules makes a row fail.
TEST(HomeRulesTest, StatusTextFollowsItsPriority) {
    struct Case {
        HomeState home;
        std::string_view key;
        Tone color;
        bool dots;
    };
    const Tone warning{"warning"}, tint{"tint"}, error{"error"}, secondary{"secondary"};
    auto held = with(at(State::Connected), &HomeState::heldBySubscription);
    // Everything that could compete with the hold is raised at once, so the row passes only if the
    // hold is asked about first.
    held.switching = held.recovering = held.fillHold = held.verifying = true;
    auto switching = with(at(State::Connected), &HomeState::switching);
    // Leaves out the hold, which the row before has settled. Recovering then drops switching, and
    // holdConnected sets the fill hold against verifying, so each neighbouring pair meets in one
    // row.
    switching.recovering = switching.fillHold = true;
    auto recovering = with(at(State::Connected), &HomeState::recovering);
    recovering.fillHold = true;
    auto holdConnected = with(at(State::Connected), &HomeState::fillHold);
    holdConnected.verifying = true;
    const std::vector<Case> cases{
        {held, "status_kill_switch_holding", warning, true},
        {switching, "status_switching", warning, true},
        // Recovering shows no dots unless the hold still runs.
        {recovering, "status_recovering", warning, true},
        {with(at(State::Connected), &HomeState::recovering), "status_recovering", warning, false},
        {with(at(State::Disconnected), &HomeState::heldBySubscription),
         "status_kill_switch_holding", warning, false},
        // The fill hold keeps a fast tunnel "connecting", verification or not.
        {holdConnected, "status_connecting", tint, true},
        {with(at(State::Connected), &HomeState::verifying), "status_verifying", tint, true},
        // Verification counts only while connected.
        {with(at(State::Connecting), &HomeState::verifying), "status_connecting", tint, true},
        {at(State::Connected), "status_connected", tint, false},
        {at(State::Failed), "status_failed", error, false},
        {with(at(State::Failed), &HomeState::verifying), "status_failed", error, false},
        {at(State::Disconnected), "status_disconnected", secondary, false},
        {at(State::Connecting), "status_connecting", tint, true},
        {at(State::Disconnecting), "status_disconnecting", secondary, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The row number goes into the failure message, since the expectations below sit on the
        // same lines for the whole table.
        SCOPED_TRACE(i);
        EXPECT_EQ(statusKey(cases[i].home), cases[i].key);
        EXPECT_EQ(statusColor(cases[i].home), cases[i].color);
        EXPECT_EQ(showsDots(cases[i].home), cases[i].dots);
    }
}

// The four functions rank the same flags differently. A refusal outranks a failure for border and
// glow, a switch changes the icon even over a failure, and the ring looks at neither: it is error
// coloured for Failed and tint in the other rows.
TEST(HomeRulesTest, ButtonBorderGlowAndIconByState) {
    struct Case {
        HomeState home;
        Stroke border;
        Shadow glow;
        Tone icon;
        Tone ring;
    };
    const Tone tint{"tint"}, error{"error"}, border{"border"};
    // The glow expected wherever there is neither a failure nor a refusal.
    const Shadow none{{"transparent", 0}, 0};
    // Both looks are error coloured, so the numbers tell which one won: the refusal gives a border
    // of 1.5 and a glow radius of 16, a plain failure 1 and 22.
    auto deniedFailed = with(at(State::Failed), &HomeState::denied);
    auto switchingFailed = with(at(State::Failed), &HomeState::switching);
    const std::vector<Case> cases{
        {with(at(State::Disconnected), &HomeState::denied),
         {error, 1.5},
         {{"error", 0.5}, 16},
         error,
         tint},
        {deniedFailed, {error, 1.5}, {{"error", 0.5}, 16}, error, error},
        {at(State::Failed), {error, 1}, {{"error", 0.28}, 22}, error, error},
        // Failure outranks a switch for the border; the icon shows the switch.
        {switchingFailed, {error, 1}, {{"error", 0.28}, 22}, {"warning"}, error},
        {with(at(State::Connected), &HomeState::switching), {border, 1}, none, {"warning"}, tint},
        {at(State::Disconnecting), {{"tint", 0.6}, 1}, none, tint, tint},
        {at(State::Connected), {tint, 1}, none, tint, tint},
        {at(State::Connecting), {tint, 1}, none, tint, tint},
        {at(State::Disconnected), {border, 1}, none, {"light"}, tint},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttonBorder(cases[i].home), cases[i].border);
        EXPECT_EQ(errorGlow(cases[i].home), cases[i].glow);
        EXPECT_EQ(iconColor(cases[i].home), cases[i].icon);
        EXPECT_EQ(ringColor(cases[i].home), cases[i].ring);
    }
}

// A label holds a status key and an action key. The action stays empty where one key says it all,
// as for "a11y_connect_on", and while disconnecting, when a tap has nothing to do. During the fill
// hold and verification the action is "cancel" although the state is already Connected.
TEST(HomeRulesTest, TheSpokenLabelNamesTheStatusAndWhatATapDoes) {
    struct Case {
        HomeState home;
        A11yLabel label;
    };
    const std::vector<Case> cases{
        {with(at(State::Connected), &HomeState::switching),
         {"status_switching", "a11y_action_disconnect"}},
        {with(at(State::Connected), &HomeState::recovering),
         {"status_recovering", "a11y_action_disconnect"}},
        {with(at(State::Connected), &HomeState::fillHold),
         {"status_connecting", "a11y_action_cancel"}},
        {with(at(State::Connected), &HomeState::verifying),
         {"status_verifying", "a11y_action_cancel"}},
        {at(State::Connected), {"a11y_connect_on", {}}},
        {at(State::Failed), {"a11y_connect_off", {}}},
        {at(State::Disconnected), {"a11y_connect_off", {}}},
        {at(State::Connecting), {"status_connecting", "a11y_action_cancel"}},
        {at(State::Disconnecting), {"status_disconnecting", {}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(connectA11y(cases[i].home), cases[i].label);
    }
    // With two keys the text goes through "a11y_status_action", whose numbered placeholders let a
    // translation swap the parts. With one key the pattern is skipped, so "VPN on" carries no
    // trailing comma.
    const data::TableLocalization english("en",
                                          {{"a11y_status_action", "%1$@, %2$@"},
                                           {"status_connecting", "Connecting"},
                                           {"a11y_action_cancel", "Cancel"},
                                           {"a11y_connect_on", "VPN on"}},
                                          {});
    EXPECT_EQ(connectA11yText(at(State::Connecting), english), "Connecting, Cancel");
    EXPECT_EQ(connectA11yText(at(State::Connected), english), "VPN on");
}

// A target of 1 is a full ring and 0 an empty one. Connected keeps the target of Connecting and
// changes only the motion, so an arc still filling is finished within 500 ms instead of starting
// over.
TEST(HomeRulesTest, TheArcFillsForAConnectAndEmptiesOtherwise) {
    struct Case {
        State state;
        double target;
        ArcAnimation animation;
    };
    const std::vector<Case> cases{
        {State::Connecting, 1, {ArcMotion::Fill, 2000}},
        {State::Connected, 1, {ArcMotion::EaseOut, 500}},
        {State::Disconnecting, 0, {ArcMotion::EaseIn, 600}},
        {State::Failed, 0, {ArcMotion::EaseOut, 500}},
        {State::Disconnected, 0, {ArcMotion::EaseOut, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(arcTarget(c.state), c.target);
        EXPECT_EQ(arcAnimationFor(c.state), c.animation);
    }
}

// The rules are asked in the order active, gated, state. If the gate came first, the row that is
// both active and gated would be refused, and a tap could not release a held tunnel.
TEST(HomeRulesTest, ATapStopsAnActiveTunnelRefusesWhenGatedAndConnectsOnlyWhenIdle) {
    struct Case {
        bool active;
        bool gated;
        State state;
        Tap tap;
    };
    const std::vector<Case> cases{
        {true, false, State::Connecting, Tap::Disconnect},
        {true, false, State::Connected, Tap::Disconnect},
        // Held after the subscription ended: active though disconnected, and gated.
        {true, true, State::Disconnected, Tap::Disconnect},
        {false, true, State::Disconnected, Tap::Deny},
        {false, true, State::Failed, Tap::Deny},
        {false, false, State::Disconnected, Tap::Connect},
        {false, false, State::Failed, Tap::Connect},
        // Stopping outside a switch: the button is disabled and a tap does nothing.
        {false, false, State::Disconnecting, Tap::Nothing},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tapOutcome(cases[i].active, cases[i].gated, cases[i].state), cases[i].tap);
    }
}

// The frames for the settled, held and switching screen are taken at the same moment, so a
// difference between them comes from the flags and not from the time.
TEST(HomeRulesTest, TheRingBreathesOnlyWhileTheDetailsShow) {
    // Phase 0.155 of the 5.4 s cycle is halfway between the button curve's second and third
    // points.
    const double t = 0.155 * effectsPeriod;
    const auto settled = ringFrame(t, at(State::Connected));
    // 0.155 of 5.4 s is 0.837 s. The value is interpolated in floating point, hence the tolerance
    // instead of an exact match.
    EXPECT_NEAR(settled.buttonScale, 0.9915, 1e-12);
    // Shows that the arc's curve is away from rest at this phase. Without it, the exact 1 expected
    // during the hold below could be a coincidence.
    EXPECT_NE(settled.arcOpacity, 1);
    EXPECT_EQ(settled.effectsOpacity, 1);
    EXPECT_EQ(settled.breathingGlowOpacity, 1);
    EXPECT_EQ(settled.idleGlowOpacity, 0);
    // The wave runs 0.168 s behind the cycle and the echo 0.9 s. Here that gives 0.669 and -0.063:
    // the echo's time is negative before its start and must not be clamped to zero.
    EXPECT_NEAR(settled.waveElapsed, t - 0.168, 1e-12);
    EXPECT_NEAR(settled.echoElapsed, t - 0.9, 1e-12);

    // Held back by the fill: the first three curves rest at 1, the glow curves still run.
    const auto holding = ringFrame(t, with(at(State::Connected), &HomeState::fillHold));
    EXPECT_EQ(holding.buttonScale, 1);
    EXPECT_EQ(holding.arcOpacity, 1);
    EXPECT_EQ(holding.arcScale, 1);
    EXPECT_EQ(holding.glowAlpha, settled.glowAlpha);
    EXPECT_EQ(holding.effectsOpacity, 0);
    EXPECT_EQ(holding.idleGlowOpacity, 1);
    // Hidden by an opacity of 0 but still mounted, so the effects are already in place when the
    // hold ends.
    EXPECT_TRUE(holding.effectsMounted);

    const auto switching = ringFrame(t, with(at(State::Connected), &HomeState::switching));
    EXPECT_TRUE(switching.spinning);
    // The spinner takes the arc's place during a switch. Unlike the hold, a switch does not bring
    // the idle glow back.
    EXPECT_EQ(switching.arcLayerOpacity, 0);
    EXPECT_EQ(switching.idleGlowOpacity, 0);
    EXPECT_TRUE(switching.effectsMounted);

    EXPECT_FALSE(ringFrame(0, at(State::Disconnected)).effectsMounted);
    EXPECT_FALSE(ringFrame(0, at(State::Failed)).effectsMounted);
}

// The plain name is the bare id while the "en" entry reads "Server wg", so a title shows which of
// the two was used. The outbound is kept as raw JSON text, from which the capsule takes its
// subtitle.
data::ServerEntry server(std::string id, std::string outbound) {
    data::ServerEntry entry;
    entry.id = id;
    entry.name = id;
    entry.names = std::map<std::string, std::string>{{"en", "Server " + id}};
    entry.country = "SE";
    entry.outbound.data = std::move(outbound);
    return entry;
}

TEST(HomeRulesTest, TheCapsuleShowsTheChosenServerOrTheAutomaticChoice) {
    data::SubscriptionResponse subscription;
    // The second server's outbound is valid JSON, but its type is a number. It has to give an
    // empty subtitle rather than an error, while "wireguard" comes out capitalised.
    subscription.servers = {server("wg", R"({"type":"wireguard"})"),
                            server("num", R"({"type":7})")};
    const std::optional<data::SubscriptionResponse> held = subscription;

    const auto wg = capsule(std::string("wg"), held, l10n);
    EXPECT_FALSE(wg.automatic);
    EXPECT_EQ(wg.title, "Server wg");
    EXPECT_EQ(wg.subtitle, "Wireguard");
    EXPECT_EQ(wg.country, "SE");
    EXPECT_EQ(capsule(std::string("num"), held, l10n).subtitle, "");

    // No choice, a choice no longer listed, or no subscription: the automatic texts.
    for (const auto& [id, sub] : {std::pair{std::optional<std::string>{}, held},
                                  std::pair{std::optional<std::string>("gone"), held},
                                  std::pair{std::optional<std::string>("wg"),
                                            std::optional<data::SubscriptionResponse>{}}}) {
        // In the last pair the id is a listed one and just the subscription is absent, so an id
        // alone is not enough to name a server.
        const auto automatic = capsule(id, sub, l10n);
        EXPECT_TRUE(automatic.automatic);
        EXPECT_EQ(automatic.title, "server_auto");
        EXPECT_EQ(automatic.subtitle, "server_auto_subtitle");
        EXPECT_EQ(automatic.country, "");
        EXPECT_EQ(automatic.flagUrl, "");
    }

    // The spoken label is built in two steps: "server_auto" is translated first, and the result
    // then fills the placeholder of "a11y_server_capsule".
    const data::TableLocalization english(
        "en", {{"a11y_server_capsule", "Server: %@"}, {"server_auto", "Automatic"}}, {});
    EXPECT_EQ(capsule(std::nullopt, held, english).a11yLabel, "Server: Automatic");
}

// The visible text keeps its fixed "IP: " prefix in both cases, while the spoken one comes from
// the table. While pending it uses a key of its own, which this table lacks and so returns
// unchanged.
TEST(HomeRulesTest, TheAddressLineShowsADashUntilTheAddressIsKnown) {
    const data::TableLocalization english("en", {{"a11y_external_ip", "Your IP address: %@"}}, {});
    // The expected value stands in parentheses because the macro would otherwise take the comma
    // inside its braces for the start of another argument.
    EXPECT_EQ(addressLine(std::nullopt, english),
              (AddressLine{"IP: \u2014", "a11y_external_ip_pending"}));
    EXPECT_EQ(addressLine(std::string("203.0.113.7"), english),
              (AddressLine{"IP: 203.0.113.7", "Your IP address: 203.0.113.7"}));
}

}  // namespace
}  // namespace nimbra::app::home
