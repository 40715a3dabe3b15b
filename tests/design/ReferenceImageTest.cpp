// The screenshot comparison itself: what it lets through and what it must catch, wherever on the
// picture a change lands.
#include <gtest/gtest.h>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include "tests/fakes/ReferenceImage.hpp"

namespace nimbra::test {
namespace {

QImage background() {
    QImage picture(256, 256, QImage::Format_ARGB32);
    picture.fill(QColor(0x20, 0x20, 0x20));
    return picture;
}

QImage withPatch(QImage picture, const QRect& area, const QColor& colour) {
    QPainter painter(&picture);
    painter.fillRect(area, colour);
    return picture;
}

TEST(ReferenceImageTest, ASmallPatchInAnotherColourFailsWhereverItLies) {
    const QImage reference = background();
    struct Case {
        const char* name;
        QRect area;
        QColor colour;
    };
    const Case cases[] = {
        // A status dot turning from the background's grey to red.
        {"dot inside a tile", {12, 12, 6, 6}, QColor(0xff, 0x20, 0x20)},
        {"dot on a tile corner", {29, 29, 6, 6}, QColor(0xff, 0x20, 0x20)},
        {"dot on a tile edge", {29, 100, 6, 6}, QColor(0xff, 0x20, 0x20)},
        // A badge drawn one role brighter.
        {"badge inside a tile", {8, 8, 16, 16}, QColor(0x7a, 0x20, 0x20)},
        {"badge on a tile corner", {24, 24, 16, 16}, QColor(0x7a, 0x20, 0x20)},
    };
    for (const auto& c : cases) {
        const QImage changed = withPatch(reference, c.area, c.colour);
        EXPECT_FALSE(matchesImage(changed, reference, QStringLiteral("reference-image-self-test")))
            << c.name;
    }
}

TEST(ReferenceImageTest, AnEdgeThatMovesByLessThanAPixelStillMatches) {
    // Anti-aliasing: a light bar whose one edge column is half covered in one picture and a
    // third in the other, wherever the bar lies.
    for (const int left : {4, 30, 31, 47}) {
        QImage reference = withPatch(background(), QRect(left, 20, 10, 200), Qt::white);
        QImage moved = reference;
        {
            QPainter painter(&reference);
            painter.fillRect(QRect(left + 10, 20, 1, 200), QColor(0x90, 0x90, 0x90));
        }
        {
            QPainter painter(&moved);
            painter.fillRect(QRect(left + 10, 20, 1, 200), QColor(0x6a, 0x6a, 0x6a));
        }
        EXPECT_TRUE(matchesImage(moved, reference, QStringLiteral("reference-image-self-test")))
            << "bar at " << left;
    }
}

}  // namespace
}  // namespace nimbra::test
