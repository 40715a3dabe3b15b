// Small text must stay readable on the dark palette: each colour it is drawn in, against each
// surface it is drawn on, at WCAG's 4.5:1 or more.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <QColor>

#include "App/Design/Palette.hpp"

namespace nimbra::design {
namespace {

double relativeLuminance(const QColor& color) {
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ContrastTest, TheFormulaGivesWcagsFigures) {
    EXPECT_NEAR(contrast(Qt::black, Qt::white), 21, 1e-9);
    EXPECT_NEAR(contrast(QColor(118, 118, 118), Qt::white), 4.54, 0.01);
    EXPECT_NEAR(contrast(Qt::white, QColor(118, 118, 118)), 4.54, 0.01);
}

TEST(ContrastTest, EverySmallTextColourReadsOnTheBackgroundAndTheCard) {
    struct Named {
        const char* name;
        QColor color;
    };
    // The colours footnotes, captions and the other small styles are drawn in.
    const Named texts[] = {
        {"text", Palette::text},       {"secondary", Palette::secondary}, {"dim", Palette::dim},
        {"light", Palette::light},     {"lighter", Palette::lighter},     {"tint", Palette::tint},
        {"warning", Palette::warning}, {"error", Palette::error},
    };
    const Named surfaces[] = {{"bg", Palette::bg}, {"card", Palette::card}};
    for (const Named& text : texts) {
        for (const Named& surface : surfaces) {
            EXPECT_GE(contrast(text.color, surface.color), 4.5)
                << text.name << " on " << surface.name;
        }
    }
    // Dim stays the quieter of the two greys.
    EXPECT_LT(contrast(Palette::dim, Palette::card), contrast(Palette::secondary, Palette::card));
}

// A highlighted row (a menu's, a picked segment's) keeps its text readable: the colours drawn on
// the highlights, against each of them.
TEST(ContrastTest, TextOnTheHighlightsReads) {
    struct Named {
        const char* name;
        QColor color;
    };
    const Named texts[] = {
        {"text", Palette::text},
        {"secondaryOnHighlight", Palette::secondaryOnHighlight},
    };
    const Named highlights[] = {{"segmentActive", Palette::segmentActive},
                                {"neutralAlt", Palette::neutralAlt}};
    for (const Named& text : texts) {
        for (const Named& highlight : highlights) {
            EXPECT_GE(contrast(text.color, highlight.color), 4.5)
                << text.name << " on " << highlight.name;
        }
    }
    // The shortcut stays quieter than the row's title.
    EXPECT_LT(contrast(Palette::secondaryOnHighlight, Palette::segmentActive),
              contrast(Palette::text, Palette::segmentActive));
}

}  // namespace
}  // namespace nimbra::design
