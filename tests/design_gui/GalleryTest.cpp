#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include "App/Design/Theme.hpp"
#include "tests/fakes/QuickScene.hpp"

namespace nimbra::design {
namespace {

// The gallery as a person starts it: its own process, offscreen. The picture stays in the build
// folder for whoever wants to look at it.
TEST(GalleryTest, RendersEveryComponentOnTheThemesBackground) {
    test::ensureGuiApp();
    QProcess gallery;
    gallery.start(QStringLiteral(NIMBRA_GALLERY_BIN),
                  {QStringLiteral("--screenshot"), QStringLiteral(NIMBRA_GALLERY_SCREENSHOT)});
    ASSERT_TRUE(gallery.waitForFinished(60000));
    ASSERT_EQ(gallery.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();
    // A missing QML module or type is an error on stderr, never an empty window.
    const QString errors = QString::fromUtf8(gallery.readAllStandardError());
    EXPECT_FALSE(errors.contains(QStringLiteral("is not a type"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("module \""))) << errors.toStdString();

    const QImage image(QStringLiteral(NIMBRA_GALLERY_SCREENSHOT));
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 1000);
    EXPECT_EQ(QColor(image.pixel(2, image.height() - 3)), Palette::bg);
    // Something besides the background was drawn.
    int other = 0;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if (QColor(image.pixel(x, y)) != Palette::bg) ++other;
        }
    }
    EXPECT_GT(other, 500);
}

}  // namespace
}  // namespace nimbra::design
