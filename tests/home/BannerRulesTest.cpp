/*
 * Checks by table the two rules that decide how banners look: which buttons a home banner gets
 * from the parts it was given, and how a server banner's kind, action and label set its look. Each
 * row pairs one input with its expected result, and a loop runs the rule on it. Colour and icon
 * depend on the kind and are checked apart from the tables.
 */
#include "App/UI/qml/BannerRules.hpp"

#include <gtest/gtest.h>

#include "App/Design/Theme.hpp"

namespace nimbra::ui {
namespace {

TEST(BannerRulesTest, AHomeBannerShowsItsButtonsByWhatItWasGiven) {
    struct Case {
        bool action, secondaryTitle, secondaryAction;
        rules::HomeBannerButtons buttons;
    };
    // The expected flags stand for the inline button, the second row and the secondary button, in
    // that order.
    const Case cases[] = {
        {true, false, false, {true, false, false}},
        {false, false, false, {false, false, false}},
        // A second row never comes with the inline button, and holds the secondary button only
        // when it has an action.
        {true, true, false, {false, true, false}},
        {true, true, true, {false, true, true}},
        {false, true, true, {false, true, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules::homeBannerButtons(c.action, c.secondaryTitle, c.secondaryAction),
                  c.buttons);
    }
}

TEST(BannerRulesTest, AServerBannerShowsItsActionWhenLabelledAndFillsItForPromoOrPlans) {
    using Banner = data::RemoteContent::Banner;
    using Type = Banner::Action::Type;
    struct Case {
        Banner::Kind kind;
        Type action;
        std::optional<std::string> label;
        bool show, prominent;
    };
    // The button needs both a label and an action other than none, so either one alone shows
    // nothing. Promo kind or a tariffs action fills it; an update action on a warning does not.
    const Case cases[] = {
        {Banner::Kind::info, Type::url, std::nullopt, false, false},
        {Banner::Kind::info, Type::none, "Open", false, false},
        {Banner::Kind::promo, Type::update, "Update", true, true},
        {Banner::Kind::info, Type::tariffs, "Plans", true, true},
        {Banner::Kind::info, Type::url, "Open", true, false},
        {Banner::Kind::warning, Type::update, "Update", true, false},
    };
    for (const auto& c : cases) {
        Banner banner;
        banner.kind = c.kind;
        banner.action.type = c.action;
        banner.actionLabel = c.label;
        const auto look = rules::serverBannerLook(banner);
        EXPECT_EQ(look.showAction, c.show);
        EXPECT_EQ(look.prominent, c.prominent);
        // Derived from the kind, not listed in the table: only a warning is announced.
        EXPECT_EQ(look.announce, c.kind == Banner::Kind::warning);
    }
    Banner warning;
    warning.kind = Banner::Kind::warning;
    EXPECT_EQ(rules::serverBannerLook(warning).color, design::Palette::warning);
    EXPECT_EQ(rules::serverBannerLook(warning).icon, "exclamationmark.triangle");
    warning.kind = Banner::Kind::promo;
    EXPECT_EQ(rules::serverBannerLook(warning).icon, "gift");
}

}  // namespace
}  // namespace nimbra::ui
