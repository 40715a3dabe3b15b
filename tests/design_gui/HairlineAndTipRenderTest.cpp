// Thin lines and tooltips as the software renderer draws them: every row's divider shows wherever
// the rows fall or scroll to, equally thick, at one, two and fractional device pixels per point;
// the tooltip is a rounded card below its control, kept inside the window.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQuickItem>

#include "App/Design/Palette.hpp"
#include "tests/fakes/QuickScene.hpp"
#include "tests/fakes/ScaledChild.hpp"

namespace nimbra::design {
namespace {

using test::QuickScene;

// Forty opaque rows, as a sheet's are, of a height that puts each divider at another fraction of
// a pixel.
const char* const dividedRows = R"(
import QtQuick
import Nimbra.Design
Rectangle {
    color: Theme.card
    Column {
        objectName: "rows"
        width: parent.width
        Repeater {
            model: 40
            Column {
                width: parent.width
                Rectangle { width: parent.width; height: 13.37; color: Theme.card }
                RowDivider { objectName: "divider" }
            }
        }
    }
}
)";

// The divider lines down the picture's middle: how many, and how many device pixels tall each.
std::vector<int> dividerLines(const QImage& image) {
    std::vector<int> lines;
    const QColor border = Palette::border;
    bool inLine = false;
    for (int y = 0; y < image.height(); ++y) {
        const QColor pixel = image.pixelColor(image.width() / 2, y);
        const bool line = std::abs(pixel.red() - border.red()) < 6 &&
                          std::abs(pixel.green() - border.green()) < 6 &&
                          std::abs(pixel.blue() - border.blue()) < 6;
        if (line && !inLine) lines.push_back(0);
        if (line) ++lines.back();
        inLine = line;
    }
    return lines;
}

QQuickItem* firstDivider(QQuickItem* item) {
    if (item->objectName() == QLatin1String("divider")) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = firstDivider(child)) return found;
    return nullptr;
}

TEST(HairlineRenderTest, EveryRowsDividerShowsOnceAndEquallyThick) {
    QuickScene scene(dividedRows, QSize(200, 640));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    const QImage image = scene.grab();
    const QString ratio = qEnvironmentVariable("NIMBRA_EXPECT_DPR");
    test::keepPicture(image, ratio.isEmpty() ? QStringLiteral("dividers.png")
                                             : QStringLiteral("dividers-%1.png").arg(ratio));
    const std::vector<int> lines = dividerLines(image);
    EXPECT_EQ(lines.size(), 40u) << "at " << scene.window().effectiveDevicePixelRatio()
                                 << ", the line " << firstDivider(scene.root())->height()
                                 << " tall";
    ASSERT_FALSE(lines.empty());
    // Each as thick as the others, wherever it falls.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines.front()), qsizetype(lines.size()));
    const qreal dpr = ratio.toDouble();
    if (dpr > 0) {
        EXPECT_EQ(scene.window().effectiveDevicePixelRatio(), dpr);
        // One device pixel each: the line is placed on whole device pixels.
        EXPECT_EQ(lines.front(), 1);
    }
}

// The same rows in a sheet's scroller: scrolling moves the rows by fractions of a device pixel
// without moving the dividers themselves.
const char* const scrolledRows = R"(
import QtQuick
import Nimbra.Design
Rectangle {
    color: Theme.card
    Flickable {
        objectName: "scroller"
        anchors.fill: parent
        clip: true
        contentHeight: rows.height
        Column {
            id: rows
            width: parent.width
            Repeater {
                model: 40
                Column {
                    width: parent.width
                    Rectangle { width: parent.width; height: 13.37; color: Theme.card }
                    RowDivider { objectName: "divider" }
                }
            }
        }
    }
}
)";

TEST(HairlineRenderTest, ScrolledDividersStayOneDevicePixel) {
    QuickScene scene(scrolledRows, QSize(200, 640));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    QObject* scroller = scene.find<QObject>("scroller");
    ASSERT_TRUE(scroller);
    scene.grab();
    const QString ratio = qEnvironmentVariable("NIMBRA_EXPECT_DPR");
    for (const double contentY : {1.0, 2.0, 3.0, 2.6, 0.0}) {
        SCOPED_TRACE(contentY);
        scroller->setProperty("contentY", contentY);
        const QImage image = scene.grab();
        if (contentY == 2.6)
            test::keepPicture(image, ratio.isEmpty()
                                         ? QStringLiteral("dividers-scrolled.png")
                                         : QStringLiteral("dividers-scrolled-%1.png").arg(ratio));
        const std::vector<int> lines = dividerLines(image);
        EXPECT_EQ(lines.size(), 40u) << "at " << scene.window().effectiveDevicePixelRatio();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), 1), qsizetype(lines.size()))
            << "at " << scene.window().effectiveDevicePixelRatio()
            << ", one device pixel each: " << ::testing::PrintToString(lines);
    }
}

// The same rows on screens of other device pixel ratios, the fractional ones among them, each in
// a program of its own: the ratio is set before the application starts.
TEST(HairlineRenderTest, EveryRowsDividerShowsEquallyAtOtherDevicePixelRatios) {
    if (qEnvironmentVariableIsSet("NIMBRA_EXPECT_DPR")) GTEST_SKIP() << "the child itself";
    for (const char* ratio : {"2", "1.25", "1.5", "1.75"}) {
        SCOPED_TRACE(ratio);
        const auto run = nimbra::test::runAtScale(
            ratio, "NIMBRA_EXPECT_DPR",
            QStringLiteral("HairlineRenderTest."
                           "EveryRowsDividerShowsOnceAndEquallyThick:"
                           "HairlineRenderTest.ScrolledDividersStayOneDevicePixel"),
            60000);
        ASSERT_TRUE(run.finished);
        const QByteArray& output = run.output;
        EXPECT_EQ(run.exitCode, 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 2 tests")) << output.toStdString();
    }
}

// A control at the window's right edge with its tip shown.
const char* const tippedControl = R"(
import QtQuick
import Nimbra.Design
Item {
    Rectangle {
        objectName: "control"
        x: parent.width - width - 4
        y: 40
        width: 30; height: 30
        color: Theme.border
        HoverTip { objectName: "tip"; text: "A rather long name for a button"; shown: true }
    }
}
)";

TEST(TipRenderTest, ATipIsARoundedCardBelowItsControlInsideTheWindow) {
    QuickScene scene(tippedControl, QSize(300, 160));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    QObject* tip = scene.find<QObject>("tip");
    ASSERT_TRUE(tip);
    ASSERT_TRUE(test::pumpUntil([&] { return tip->property("opened").toBool(); }));
    const QImage image = scene.grab(300);
    test::keepPicture(image, QStringLiteral("tooltip.png"));

    QQuickItem* card = tip->property("background").value<QQuickItem*>();
    ASSERT_TRUE(card);
    const QRectF box = card->mapRectToScene(QRectF(QPointF(), card->size()));
    QQuickItem* control = scene.find("control");
    const QRectF under = control->mapRectToScene(QRectF(QPointF(), control->size()));
    EXPECT_GE(box.top(), under.bottom()) << "below its control";
    EXPECT_GE(box.left(), 0);
    EXPECT_LE(box.right(), 300) << "kept inside the window";
    EXPECT_LT(box.left(), under.left());

    // Rounded: the corner pixel is the window's black, the card's colour a little inside.
    const QPoint corner = box.topLeft().toPoint();
    EXPECT_EQ(QColor(image.pixel(corner)), QColor(Qt::black));
    const QColor inside = image.pixelColor(corner + QPoint(8, 8));
    EXPECT_EQ(inside, QColor(Palette::card)) << inside.name().toStdString();
}

}  // namespace
}  // namespace nimbra::design
