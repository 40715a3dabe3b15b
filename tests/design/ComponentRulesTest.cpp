#include "App/Design/ComponentRules.hpp"

#include <gtest/gtest.h>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Design/Theme.hpp"

namespace nimbra::design {
namespace {

using rules::BadgeKind;

class ComponentRulesTest : public ::testing::Test {
protected:
    ComponentRulesTest() {
        data::setLocalization(std::make_shared<data::TableLocalization>(
            "en",
            data::TableLocalization::Table{{"svc_status_active", "Active"},
                                           {"svc_status_pending", "Pending"},
                                           {"svc_status_cancelled", "Cancelled"},
                                           {"svc_status_suspended", "Suspended"},
                                           {"inv_status_paid", "Paid"},
                                           {"inv_status_pending", "Awaiting payment"},
                                           {"inv_status_cancelled", "Cancelled"},
                                           {"inv_status_refunded", "Refunded"}},
            data::TableLocalization::Table{}));
    }
    ~ComponentRulesTest() override { data::setLocalization(nullptr); }
};

TEST_F(ComponentRulesTest, StatusWordsMapToTheirTextAndKindOnlyWhenTheyMatchExactly) {
    struct Case {
        bool invoice;
        std::string status;
        rules::Badge badge;
    };
    const Case cases[] = {
        {false, "active", {"Active", BadgeKind::Active}},
        {false, "pending", {"Pending", BadgeKind::Pending}},
        {false, "cancelled", {"Cancelled", BadgeKind::Cancelled}},
        {false, "suspended", {"Suspended", BadgeKind::Pending}},
        {false, "Active", {"Active", BadgeKind::Muted}},
        {false, "expired", {"expired", BadgeKind::Muted}},
        {false, "", {"", BadgeKind::Muted}},
        {true, "paid", {"Paid", BadgeKind::Active}},
        {true, "pending", {"Awaiting payment", BadgeKind::Pending}},
        {true, "cancelled", {"Cancelled", BadgeKind::Muted}},
        {true, "refunded", {"Refunded", BadgeKind::Muted}},
        {true, "active", {"active", BadgeKind::Muted}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const auto badge =
            c.invoice ? rules::forInvoiceStatus(c.status) : rules::forServiceStatus(c.status);
        EXPECT_EQ(badge, c.badge);
    }
}

TEST_F(ComponentRulesTest, KindsTakeTheirPaletteColours) {
    EXPECT_EQ(rules::badgeColor(BadgeKind::Active), Palette::tint);
    EXPECT_EQ(rules::badgeColor(BadgeKind::Pending), Palette::warning);
    EXPECT_EQ(rules::badgeColor(BadgeKind::Muted), Palette::secondary);
    EXPECT_EQ(rules::badgeColor(BadgeKind::Cancelled), Palette::error);
    EXPECT_EQ(rules::toastColor(rules::ToastKind::Success), Palette::tint);
    EXPECT_EQ(rules::toastColor(rules::ToastKind::Info), Palette::gradientEnd);
    EXPECT_EQ(rules::toastColor(rules::ToastKind::Warning), Palette::warning);
    EXPECT_EQ(rules::toastColor(rules::ToastKind::Error), Palette::error);
    EXPECT_EQ(rules::bannerAccentColor(rules::BannerAccent::Warning), Palette::warning);
    EXPECT_EQ(rules::bannerAccentColor(rules::BannerAccent::Error), Palette::error);
    EXPECT_EQ(rules::bannerAccentColor(rules::BannerAccent::Info), Palette::tint);
    // Roles with equal values stay equal.
    EXPECT_EQ(Palette::inner, Palette::bg);
    EXPECT_EQ(Palette::ringTrack, Palette::neutralAlt);
    EXPECT_EQ(Palette::emptyIcon, Palette::inputBorder);
    EXPECT_EQ(Palette::tint.name(), "#b3e63c");
    EXPECT_NEAR(Palette::glassFill.alphaF(), 0.55, 1e-4);
}

TEST_F(ComponentRulesTest, PressedFillsDarkenEachComponentBySixHundredths) {
    const QColor pressed = brightened(Palette::tint, -0.06);
    EXPECT_NEAR(pressed.redF(), 179 / 255.0 - 0.06, 1e-4);
    EXPECT_NEAR(pressed.greenF(), 230 / 255.0 - 0.06, 1e-4);
    EXPECT_NEAR(pressed.blueF(), 60 / 255.0 - 0.06, 1e-4);
    EXPECT_EQ(brightened(QColor(5, 5, 5), -0.06), QColor(0, 0, 0));
    EXPECT_NEAR(brightened(Palette::glassFill, -0.06).alphaF(), 0.55, 1e-4);
}

TEST_F(ComponentRulesTest, AHomeBannerShowsItsButtonsByWhatItWasGiven) {
    struct Case {
        bool action, secondaryTitle, secondaryAction;
        rules::HomeBannerButtons buttons;
    };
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

TEST_F(ComponentRulesTest, AServerBannerShowsItsActionWhenLabelledAndFillsItForPromoOrPlans) {
    using Banner = data::RemoteContent::Banner;
    using Type = Banner::Action::Type;
    struct Case {
        Banner::Kind kind;
        Type action;
        std::optional<std::string> label;
        bool show, prominent;
    };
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
        EXPECT_EQ(look.announce, c.kind == Banner::Kind::warning);
    }
    Banner warning;
    warning.kind = Banner::Kind::warning;
    EXPECT_EQ(rules::serverBannerLook(warning).color, Palette::warning);
    EXPECT_EQ(rules::serverBannerLook(warning).icon, "exclamationmark.triangle");
    warning.kind = Banner::Kind::promo;
    EXPECT_EQ(rules::serverBannerLook(warning).icon, "gift");
}

TEST_F(ComponentRulesTest, SkeletonAndShimmerWidths) {
    EXPECT_DOUBLE_EQ(rules::skeletonFirstBar(0), 0.72);
    EXPECT_DOUBLE_EQ(rules::skeletonFirstBar(1), 0.58);
    EXPECT_DOUBLE_EQ(rules::skeletonFirstBar(2), 0.72);
    EXPECT_DOUBLE_EQ(rules::shimmerWidth(200, 0.38), 76);
    EXPECT_DOUBLE_EQ(rules::shimmerWidth(200, 0), 200);
    EXPECT_DOUBLE_EQ(rules::shimmerWidth(200, 1.5), 200);
}

}  // namespace
}  // namespace nimbra::design
