// The server's text overrides (accepted only when they cannot break the text), the feature
// switches, and the update gate that the version rule drives.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/Data/RemoteContent.hpp"
#include "App/Data/RemoteStrings.hpp"
#include "App/Data/UpdateGate.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::data {
namespace {

// Wraps the tables in the "overrides" member, the shape replace() expects of the content's strings
// section.
std::unique_ptr<RemoteStrings> withOverrides(const Json& overrides) {
    auto strings = std::make_unique<RemoteStrings>();
    strings->replace({{"overrides", overrides}});
    return strings;
}

TEST(RemoteStrings, OverrideMustKeepPlaceholdersAndLeaveNoStrayPercent) {
    struct Case {
        const char* builtin;
        const char* override;
        bool accepted;
    };
    // The override must have the same placeholders as the builtin, in any order and with the same
    // spelling: "%ld" does not stand in for "%d", nor "%5d", nor "%.1f" for "%.2f". Repeats count,
    // so "%1$@ of %1$@" fails for lack of "%2$@". "%%" is a literal percent and is not compared.
    // Empty text and text equal to the builtin are not overrides. Only the override is checked for
    // a stray percent, so the builtin "100%" can still be replaced.
    const Case cases[] = {
        {"Connect", "Go online", true},
        {"Connect", "Connect", false},
        {"Connect", "", false},
        {"%@ of %@", "%@ from %@", true},
        {"%@ of %@", "%@ total", false},
        {"%1$@ of %2$@", "%2$@ has %1$@", true},
        {"%1$@ of %2$@", "%1$@ of %1$@", false},
        {"%d devices", "%ld devices", false},
        {"%lld GB", "%lld gigabytes", true},
        {"%.2f EUR", "EUR %.2f", true},
        {"%.2f EUR", "EUR %.1f", false},
        {"Save 50", "Save 50%", false},
        {"Save 50", "Save 50%%", true},
        {"Save 50%%", "Only 50%% off", true},
        {"%d devices", "%5d devices", false},
        {"%d devices", "%d devices, 100% sure", false},
        {"%d devices", "%d%% of devices", true},
        {"Price: %@", "Price:", false},
        {"100%", "Fully", true},
    };
    for (const auto& c : cases) {
        const auto strings = withOverrides({{"en", {{"key", c.override}}}});
        const auto value = strings->value("key", "en", c.builtin);
        EXPECT_EQ(value.has_value(), c.accepted) << c.builtin << " -> " << c.override;
        if (c.accepted) {
            // An accepted override is returned as sent; "%%" is not unescaped here.
            EXPECT_EQ(value, c.override);
        }
    }
    // The result is sorted, not in order of appearance, which lets two texts with reordered
    // arguments compare equal. "5%%" adds nothing, while "%x" is listed like the others.
    EXPECT_EQ(RemoteStrings::placeholders("%2$d and %1$@, 5%% %x"),
              (std::vector<std::string>{"%1$@", "%2$d", "%x"}));
}

TEST(RemoteStrings, TablesAreFoundByCodeThenServerFormOnly) {
    const auto strings = withOverrides(Json::parse(R"({
        "zh-Hans": {"a": "exact"},
        "zh-CN": {"a": "server", "b": "server only"},
        "zh": {"c": "primary"},
        "en": {"c": "english", "d": "<b>bold</b>", "e": 5},
        "no": {"a": "norsk"},
        "ru": "not a table",
        "de": {}
    })"));
    struct Case {
        const char* key;
        const char* code;
        std::optional<std::string> value;
    };
    // Once a table is found, its missing keys are not looked up elsewhere: "b" exists under
    // "zh-CN", but "zh-Hans" has its own table, so the builtin text applies. "nb" has no table and
    // is found under its server form "no". Markup, a number, and a language whose value is not a
    // table give no override and leave the other tables usable.
    const Case cases[] =
        {
            {"a", "zh-Hans", "exact"},
            {"b", "zh-Hans", std::nullopt},  // the code's own table wins, whole
            {"b", "zh-CN", "server only"},
            {"c", "zh-Hans", std::nullopt},  // no primary subtag, no English
            {"a", "nb", "norsk"},
            {"d", "en", std::nullopt},
            {"e", "en", std::nullopt},
            {"a", "ru", std::nullopt},
            {"a", "de", std::nullopt},
            {"a", "fr", std::nullopt},
        };
    for (const auto& c : cases)
        EXPECT_EQ(strings->value(c.key, c.code, "builtin"), c.value) << c.key << " " << c.code;

    // Stored exactly as sent; any other shape drops every override.
    const auto spaced = withOverrides({{"en", {{"k", "  Hi  "}}}});
    EXPECT_EQ(spaced->value("k", "en", "Hello"), "  Hi  ");
    const auto dropped = withOverrides({{"en", {{"k", "Hi"}}}});
    for (const Json& shape : {Json(), Json("text"), Json({{"overrides", "x"}}), Json::object()}) {
        // Restores a working override before each shape, so every pass shows that the shape itself
        // dropped it.
        dropped->replace({{"overrides", {{"en", {{"k", "Hi"}}}}}});
        dropped->replace(shape);
        EXPECT_EQ(dropped->value("k", "en", "Hello"), std::nullopt) << shape.dump();
    }
    // The temporary strings object lives until the end of the full expression, so the callable
    // from lookup() runs while its source still exists.
    EXPECT_EQ(withOverrides({{"en", {{"k", "Hi"}}}})->lookup()("k", "en", "Hello"), "Hi");
}

TEST(RemoteFeatures, SwitchesFallBackToTheirDefaults) {
    InMemoryKeyValueStore settings;
    core::ManualClock clock;
    RemoteContent remote(settings, clock);
    const auto& features = remote.features();
    // Reads through the reference taken before any replace(), so the same features object has to
    // reflect each later change.
    const auto switches = [&] {
        return std::vector<bool>{features.isOn(RemoteFeatures::partialBonus),
                                 features.isOn(RemoteFeatures::startNowConsent),
                                 features.isOn(RemoteFeatures::telegramSupport)};
    };
    const std::vector<bool> defaults{true, false, true};
    EXPECT_EQ(switches(), defaults);

    // "telegram_support" is a string, so it is ignored and its default of on applies. The unknown
    // "extra" is not a boolean either, and only the two real booleans reach the settings.
    remote.replace({{"features", Json::parse(R"({"partial_bonus": false,
        "start_now_consent": true, "telegram_support": "off", "extra": 1})")}});
    EXPECT_EQ(switches(), (std::vector<bool>{false, true, true})) << "a string is no switch";
    EXPECT_EQ(Json::parse(*settings.data(RemoteFeatures::storedKey)),
              Json::parse(R"({"partial_bonus": false, "start_now_consent": true})"));

    // An object with no switches is stored as "{}", while a value that is not an object removes
    // the key. Either way the defaults apply.
    remote.replace({{"features", Json::object()}});
    EXPECT_EQ(settings.data(RemoteFeatures::storedKey), "{}");
    EXPECT_EQ(switches(), defaults);
    remote.replace({{"features", Json::array()}});
    EXPECT_FALSE(settings.contains(RemoteFeatures::storedKey));

    // One value that is not a boolean spoils the whole stored set.
    settings.setData(RemoteFeatures::storedKey, R"({"partial_bonus": false, "x": "y"})");
    // Had the readable half been used, "partial_bonus" would be off here; the default of on shows
    // the set was refused together.
    EXPECT_EQ(switches(), defaults);
    settings.setData(RemoteFeatures::storedKey, "garbage");
    EXPECT_EQ(switches(), defaults);
}

TEST(UpdateGate, RequiredAndRecommendedFromRuleAndServerDemand) {
    nimbra::test::ensureApp();
    struct Case {
        const char* running;
        Json rule;  // null: no version rule
        bool demanded;
        bool required;
        bool recommended;
    };
    const Json rule = {{"min", "1.2"}, {"recommended", "1.4"}};
    // Both limits are exclusive: running 1.2 meets the minimum but is below 1.4, so an update is
    // only recommended, and 1.4 itself needs nothing. 1.10 is above 1.4 because parts compare as
    // numbers. A server demand requires the update even for 9.0 with no rule, and required turns
    // recommended off. Limits with markup or of the wrong type are ignored. In the last row,
    // version 0.0.1 gets neither flag despite both the minimum and the demand.
    const Case cases[] = {
        {"1.1.9", rule, false, true, false},
        {"1.2", rule, false, false, true},
        {"1.2.0", {{"min", "1.2"}}, false, false, false},
        {"1.3", rule, false, false, true},
        {"1.4", rule, false, false, false},
        {"1.10", rule, false, false, false},
        {"1.4", rule, true, true, false},
        {"9.0", Json(), true, true, false},
        {"0.0.0", {{"min", "0.0.1"}}, false, true, false},
        {"1.0", {{"min", "<2.0>"}, {"recommended", 2}}, false, false, false},
        {"1.0", Json("2.0"), false, false, false},
        {"0.0.1", {{"min", "5.0"}}, true, false, false},
    };
    for (const auto& c : cases) {
        InMemoryKeyValueStore settings;
        core::ManualClock clock;
        // Stored before the gate is made: it applies from the first evaluation.
        if (!c.rule.is_null())
            settings.setData(RemoteContent::storedKey, Json({{"app_version", c.rule}}).dump());
        // Fresh objects keep a demand or rule from leaking into the next row. The gate holds on to
        // remote, so remote is declared first and destroyed last.
        RemoteContent remote(settings, clock);
        UpdateGate gate(remote, [&] { return std::string(c.running); });
        if (c.demanded) gate.demandUpdate();
        EXPECT_EQ(gate.required(), c.required) << c.running << " " << c.rule.dump();
        EXPECT_EQ(gate.recommended(), c.recommended) << c.running << " " << c.rule.dump();
        // The demand is reported as received, even in the row where it does not make the update
        // required.
        EXPECT_EQ(gate.demandedByServer(), c.demanded);
    }
}

TEST(UpdateGate, FollowsNewContentUntilTheServerDemandsAnUpdate) {
    nimbra::test::ensureApp();
    InMemoryKeyValueStore settings;
    core::ManualClock clock;
    RemoteContent remote(settings, clock);
    UpdateGate gate(remote, [] { return std::string("1.5"); });
    QSignalSpy required(&gate, &UpdateGate::requiredChanged);
    QSignalSpy recommended(&gate, &UpdateGate::recommendedChanged);
    bool seenBoth = false;
    // Runs inside both change signals, so it also catches a state that exists only between them.
    // Going from recommended to required must not show both flags at once to a listener.
    const auto watch = [&] { seenBoth |= gate.required() && gate.recommended(); };
    QObject::connect(&gate, &UpdateGate::requiredChanged, watch);
    QObject::connect(&gate, &UpdateGate::recommendedChanged, watch);

    const auto apply = [&](const Json& rule) {
        remote.replace({{"app_version", rule}});
        // The notice from replace() is posted and no event loop runs here, so the gate is
        // evaluated by hand to see the new rule at once.
        gate.evaluate();
        return std::pair{gate.required(), gate.recommended()};
    };
    EXPECT_EQ(apply({{"recommended", "1.6"}}), std::pair(false, true));
    EXPECT_EQ(apply({{"min", "1.6"}, {"recommended", "1.7"}}), std::pair(true, false));
    EXPECT_EQ(apply({{"min", "1.5"}}), std::pair(false, false));
    // Required goes off, on, off and recommended goes on, off, off. That is two changes for each,
    // and the last step, which leaves recommended as it was, sends no signal for it.
    EXPECT_EQ(required.count(), 2);
    EXPECT_EQ(recommended.count(), 2);
    EXPECT_FALSE(seenBoth);

    // After the demand, content that would only recommend 2.0 cannot lower the state back to a
    // recommendation.
    gate.demandUpdate();
    EXPECT_EQ(apply({{"recommended", "2.0"}}), std::pair(true, false))
        << "a 426 holds for the rest of the run";
}

}  // namespace
}  // namespace nimbra::data
