/*
 * Pins down how a button's look follows from its kind and its state. Flags for enabled, pressed
 * and hovered are first reduced to one state; kind and state, with an optional colour of the
 * button's own, then give the fill, outline, label and opacity. A table fixes exact colours for
 * chosen pairs, a loop over the kinds checks that the states can be told apart, and the last tests
 * cover the own colour. The rules are called as plain functions, without a widget.
 */
#include "App/Design/ButtonStyle.hpp"

#include <gtest/gtest.h>

#include "App/Design/Theme.hpp"

namespace nimbra::design {
namespace {

using rules::ButtonKind;
using rules::ButtonState;

// The arguments are enabled, pressed and hovered, in that order. With all three true the result is
// Pressed, and with enabled false it is Disabled although the other two are still true.
TEST(ButtonStyleTest, DisabledOutranksPressedWhichOutranksHovered) {
    EXPECT_EQ(rules::buttonState(true, false, false), ButtonState::Normal);
    EXPECT_EQ(rules::buttonState(true, false, true), ButtonState::Hovered);
    EXPECT_EQ(rules::buttonState(true, true, true), ButtonState::Pressed);
    EXPECT_EQ(rules::buttonState(false, true, true), ButtonState::Disabled);
}

// Each kind in each state: the fill (and the gradient's end), the outline and the label.
TEST(ButtonStyleTest, EachKindTakesItsColoursByState) {
    // Transparent is a valid colour, while the {} in the table is an invalid QColor, and the two
    // compare unequal. A row thus tells a part that is drawn transparent from one for which no
    // colour is given.
    const QColor none = Qt::transparent;
    // Hovering lifts a fill by 0.04 and pressing darkens it by 0.06. The kinds that press to
    // Palette::cardPressed do not use the second.
    const auto lifted = [](const QColor& c) { return brightened(c, 0.04); };
    const auto darker = [](const QColor& c) { return brightened(c, -0.06); };
    struct Case {
        ButtonKind kind;
        ButtonState state;
        QColor fill, fillEnd, border, label;
    };
    // Only Accent has a gradient end. Pairs left out, such as a hovered Capsule, are held only by
    // the next test, which asks for a difference and not for a certain colour.
    const Case cases[] = {
        {ButtonKind::Accent, ButtonState::Normal, Palette::gradientStart, Palette::gradientEnd,
         none, Palette::bg},
        {ButtonKind::Accent, ButtonState::Hovered, lifted(Palette::gradientStart),
         lifted(Palette::gradientEnd), none, Palette::bg},
        {ButtonKind::Accent, ButtonState::Pressed, darker(Palette::gradientStart),
         darker(Palette::gradientEnd), none, darker(Palette::bg)},
        {ButtonKind::Tint, ButtonState::Normal, Palette::tint, {}, none, Palette::bg},
        {ButtonKind::Tint, ButtonState::Hovered, lifted(Palette::tint), {}, none, Palette::bg},
        {ButtonKind::Tint,
         ButtonState::Pressed,
         darker(Palette::tint),
         {},
         none,
         darker(Palette::bg)},
        {ButtonKind::Neutral, ButtonState::Normal, Palette::card, {}, none, {}},
        {ButtonKind::Neutral, ButtonState::Hovered, lifted(Palette::card), {}, none, {}},
        {ButtonKind::Neutral, ButtonState::Pressed, Palette::cardPressed, {}, none, {}},
        {ButtonKind::Capsule, ButtonState::Normal, Palette::neutralAlt, {}, none, Palette::text},
        {ButtonKind::Capsule, ButtonState::Pressed, Palette::cardPressed, {}, none, Palette::text},
        {ButtonKind::Bordered,
         ButtonState::Normal,
         Palette::neutralAlt,
         {},
         Palette::border,
         Palette::text},
        {ButtonKind::Round, ButtonState::Normal, Palette::card, {}, Palette::border, {}},
        {ButtonKind::Round, ButtonState::Hovered, lifted(Palette::card), {}, Palette::border, {}},
        {ButtonKind::Round, ButtonState::Pressed, Palette::cardPressed, {}, Palette::border, {}},
        {ButtonKind::Outline, ButtonState::Normal, none, {}, Palette::border, Palette::text},
        {ButtonKind::Outline,
         ButtonState::Pressed,
         Palette::cardPressed,
         {},
         Palette::border,
         Palette::text},
        {ButtonKind::Toolbar, ButtonState::Normal, none, {}, none, {}},
        {ButtonKind::Toolbar, ButtonState::Hovered, Palette::card, {}, none, {}},
        {ButtonKind::Toolbar, ButtonState::Pressed, Palette::cardPressed, {}, none, {}},
        {ButtonKind::Ghost, ButtonState::Normal, none, {}, none, {}},
        {ButtonKind::Ghost,
         ButtonState::Pressed,
         withOpacity(Palette::cardPressed, 0.6),
         {},
         none,
         {}},
        {ButtonKind::Text, ButtonState::Normal, none, {}, none, {}},
        {ButtonKind::Row, ButtonState::Normal, none, {}, none, {}},
        {ButtonKind::Row,
         ButtonState::Hovered,
         withOpacity(Palette::cardPressed, 0.5),
         {},
         none,
         {}},
        {ButtonKind::Row, ButtonState::Pressed, Palette::cardPressed, {}, none, {}},
        {ButtonKind::Badge,
         ButtonState::Normal,
         none,
         {},
         withOpacity(Palette::text, 0.4),
         Palette::text},
        {ButtonKind::Badge,
         ButtonState::Hovered,
         withOpacity(Palette::text, 0.08),
         {},
         withOpacity(Palette::text, 0.75),
         Palette::text},
    };
    for (const auto& c : cases) {
        // All rows share the same expectations, so a failure needs the kind and state numbers to
        // show which row it came from.
        SCOPED_TRACE(testing::Message() << int(c.kind) << "/" << int(c.state));
        const auto look = rules::buttonLook(c.kind, c.state);
        EXPECT_EQ(look.fill, c.fill);
        EXPECT_EQ(look.fillEnd, c.fillEnd);
        EXPECT_EQ(look.border, c.border);
        EXPECT_EQ(look.label, c.label);
    }
}

TEST(ButtonStyleTest, EveryKindShowsHoverAndPressAndFadesWhenDisabled) {
    // The loop counts from Accent to Badge, so it relies on these being the first and last kinds
    // with no gaps between them. A kind added after Badge would go unchecked until the bound is
    // moved.
    for (int k = int(ButtonKind::Accent); k <= int(ButtonKind::Badge); ++k) {
        const auto kind = ButtonKind(k);
        SCOPED_TRACE(k);
        const auto normal = rules::buttonLook(kind, ButtonState::Normal);
        const auto hovered = rules::buttonLook(kind, ButtonState::Hovered);
        const auto pressed = rules::buttonLook(kind, ButtonState::Pressed);
        // Whole looks are compared, so one differing part is enough. The three checks cover each
        // pair of states, so a press also has to stand out from a hover.
        EXPECT_NE(hovered, normal);
        EXPECT_NE(pressed, normal);
        EXPECT_NE(pressed, hovered);
        EXPECT_EQ(normal.opacity, 1);
        EXPECT_LT(rules::buttonLook(kind, ButtonState::Disabled).opacity, 1);
    }
    // The text kind fades instead of filling.
    EXPECT_DOUBLE_EQ(rules::buttonLook(ButtonKind::Text, ButtonState::Pressed).opacity, 0.55);
}

TEST(ButtonStyleTest, ANeutralButtonRestsOnItsOwnFillButPressesToTheCardPressed) {
    // An arbitrary colour, so a match cannot come from the default fill. It is the base for the
    // resting and hovered fills, while the pressed fill ignores it.
    const QColor own(128, 64, 32);
    EXPECT_EQ(rules::buttonLook(ButtonKind::Neutral, ButtonState::Normal, own).fill, own);
    EXPECT_EQ(rules::buttonLook(ButtonKind::Neutral, ButtonState::Hovered, own).fill,
              brightened(own, 0.04));
    EXPECT_EQ(rules::buttonLook(ButtonKind::Neutral, ButtonState::Pressed, own).fill,
              Palette::cardPressed);
}

// A selected row rests on its own fill and lifts it; a badge draws in its own tone.
TEST(ButtonStyleTest, RowsAndBadgesTakeTheirOwnFillOrTone) {
    const QColor own(128, 64, 32);
    // A bare row rests transparent and hovers to a faint card; with its own fill it is lifted by
    // 0.04 like other filled kinds.
    EXPECT_EQ(rules::buttonLook(ButtonKind::Row, ButtonState::Normal, own).fill, own);
    EXPECT_EQ(rules::buttonLook(ButtonKind::Row, ButtonState::Hovered, own).fill,
              brightened(own, 0.04));
    EXPECT_EQ(rules::buttonLook(ButtonKind::Row, ButtonState::Pressed, own).fill,
              Palette::cardPressed);
    // A transparent resting fill is no fill: hovering shows the faint card as on a bare row.
    EXPECT_EQ(rules::buttonLook(ButtonKind::Row, ButtonState::Hovered, Qt::transparent).fill,
              withOpacity(Palette::cardPressed, 0.5));
    // The tone replaces Palette::text in all three parts: the label takes it in full, the outline
    // at 0.75 and the pressed fill at 0.16, twice the 0.08 of a hovered badge.
    const auto badge = rules::buttonLook(ButtonKind::Badge, ButtonState::Pressed, own);
    EXPECT_EQ(badge.fill, withOpacity(own, 0.16));
    EXPECT_EQ(badge.border, withOpacity(own, 0.75));
    EXPECT_EQ(badge.label, own);
}

}  // namespace
}  // namespace nimbra::design
