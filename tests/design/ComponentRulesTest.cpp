/*
 * Checks the lookup and arithmetic rules behind badges, toasts, pressed fills and loading
 * placeholders. A status word goes in as a string and comes out as a badge made of a text key, a
 * literal text and a kind; in a separate step the kind picks a palette colour. The tests share no
 * state, so they can run in any order.
 */
#include "App/Design/ComponentRules.hpp"

#include <gtest/gtest.h>

#include "App/Design/Theme.hpp"

namespace nimbra::design {
namespace {

using rules::BadgeKind;

class ComponentRulesTest : public ::testing::Test {};

TEST_F(ComponentRulesTest, StatusWordsMapToTheirTextKeyAndKindOnlyWhenTheyMatchExactly) {
    struct Case {
        bool invoice;
        std::string status;
        rules::Badge badge;
    };
    // A known word fills the text key and leaves the literal empty; an unknown word does the
    // reverse and is Muted. Matching is case-sensitive, so "Active" is kept as it came. The two
    // tables differ: "cancelled" is Cancelled for a service but Muted for an invoice, and "active"
    // is unknown to invoices.
    const Case cases[] = {
        {false, "active", {"svc_status_active", "", BadgeKind::Active}},
        {false, "pending", {"svc_status_pending", "", BadgeKind::Pending}},
        {false, "cancelled", {"svc_status_cancelled", "", BadgeKind::Cancelled}},
        {false, "suspended", {"svc_status_suspended", "", BadgeKind::Pending}},
        {false, "Active", {"", "Active", BadgeKind::Muted}},
        {false, "expired", {"", "expired", BadgeKind::Muted}},
        {false, "", {"", "", BadgeKind::Muted}},
        {true, "paid", {"inv_status_paid", "", BadgeKind::Active}},
        {true, "pending", {"inv_status_pending", "", BadgeKind::Pending}},
        {true, "cancelled", {"inv_status_cancelled", "", BadgeKind::Muted}},
        {true, "refunded", {"inv_status_refunded", "", BadgeKind::Muted}},
        {true, "active", {"", "active", BadgeKind::Muted}},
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
    // 5/255 is about 0.02, so taking off 0.06 would go below zero; each channel has to stop at 0.
    EXPECT_EQ(brightened(QColor(5, 5, 5), -0.06), QColor(0, 0, 0));
    // Only the colour channels darken; a translucent fill keeps its alpha.
    EXPECT_NEAR(brightened(Palette::glassFill, -0.06).alphaF(), 0.55, 1e-4);
}

TEST_F(ComponentRulesTest, SkeletonAndShimmerWidths) {
    EXPECT_DOUBLE_EQ(rules::skeletonFirstBar(0), 0.72);
    EXPECT_DOUBLE_EQ(rules::skeletonFirstBar(1), 0.58);
    EXPECT_DOUBLE_EQ(rules::skeletonFirstBar(2), 0.72);
    EXPECT_DOUBLE_EQ(rules::shimmerWidth(200, 0.38), 76);
    // A fraction of 0 or one above 1 gives the full width, so 0 does not make the shimmer vanish.
    EXPECT_DOUBLE_EQ(rules::shimmerWidth(200, 0), 200);
    EXPECT_DOUBLE_EQ(rules::shimmerWidth(200, 1.5), 200);
}

}  // namespace
}  // namespace nimbra::design
