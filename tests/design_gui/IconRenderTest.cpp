/*
 * Renders Icon in small scenes and counts pixels near given colours, to check that it takes its
 * colour, keeps its own when it is no template, and repaints after a change. Counts are used in
 * place of fixed points, so the tests do not depend on an icon's exact shape.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/fakes/QuickScene.hpp"

namespace nimbra::test {
namespace {

// The tolerance applies to each channel by itself and includes its limit; alpha is ignored.
int pixelsNear(const QImage& image, QColor colour, int tolerance = 24) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= tolerance &&
                std::abs(pixel.green() - colour.green()) <= tolerance &&
                std::abs(pixel.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

class IconRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureGuiApp(); }
};

TEST_F(IconRenderTest, DrawsInItsColourOrAsDrawn) {
    struct Case {
        const char* icon;  // the Icon's properties
        QColor expected;   // a colour many of its pixels have
        QColor absent;     // a colour none of them has
    };
    // The third case sets no colour and so checks the default. The last gives red to an icon that
    // is not a template, where the flag's own blue must remain and that red must not appear.
    const Case cases[] = {
        {R"(name: "solar-shield-check"; color: "#e5484d")", QColor(229, 72, 77), Qt::white},
        {R"(name: "sf:exclamationmark.triangle"; color: Theme.warning)", QColor(217, 164, 65),
         Qt::white},
        {R"(name: "lock.fill")", QColor(232, 236, 244), QColor(229, 72, 77)},
        {R"(name: "flag-fr"; template: false; color: "#ff0000")", QColor(0, 35, 149),
         QColor(255, 0, 0)},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        const QByteArray qml = QByteArray(
                                   "import QtQuick\nimport Nimbra.Design\n"
                                   "Item { Icon { anchors.centerIn: parent; size: 64; ") +
                               c.icon + " } }";
        QuickScene scene(qml, QSize(80, 80));
        ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
        const QImage image = scene.grab();
        test::keepPicture(image, QStringLiteral("icon-render-%1.png").arg(index++));
        EXPECT_GT(pixelsNear(image, c.expected), 60);
        // The narrower tolerance of 8 keeps blended edge pixels and merely similar colours from
        // counting as the absent one.
        EXPECT_EQ(pixelsNear(image, c.absent, 8), 0);
    }
}

TEST_F(IconRenderTest, FollowsAColourChange) {
    QuickScene scene(
        "import QtQuick\nimport Nimbra.Design\n"
        "Item { Icon { objectName: \"icon\"; name: \"xmark\"; size: 48; "
        "color: \"#b3e63c\" } }",
        QSize(48, 48));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    EXPECT_GT(pixelsNear(scene.grab(), QColor(179, 230, 60)), 40);
    scene.find("icon")->setProperty("color", QColor(10, 208, 201));
    const QImage image = scene.grab();
    EXPECT_GT(pixelsNear(image, QColor(10, 208, 201)), 40);
    // No pixel of the first colour may remain, so the icon must be redrawn whole and not painted
    // over.
    EXPECT_EQ(pixelsNear(image, QColor(179, 230, 60), 8), 0);
}

}  // namespace
}  // namespace nimbra::test
