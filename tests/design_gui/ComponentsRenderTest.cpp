/*
 * Builds small QML scenes from strings, drives them with simulated mouse and focus events, and
 * checks the controls by sampled pixels and by their properties. A test loads its scene, finds
 * items by objectName, sends an event, grabs a picture and then reads the result. That order
 * matters, since a picture taken before an event still shows the old state. Names in a snippet
 * must therefore match those looked up in C++, and sample points are chosen away from text and
 * rounded corners. Most expected colours are worked out from Palette, so they follow a change of
 * theme colours.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "App/Design/Theme.hpp"
#include "tests/fakes/PixelChecks.hpp"
#include "tests/fakes/QuickScene.hpp"

namespace nimbra::design {
namespace {

using test::QuickScene;

// Scene coordinates are fractional, so flooring picks the pixel that contains the point: 10.5 lies
// in pixel 10, where rounding could give 11. This relies on the picture having one pixel per scene
// unit.
QColor pixel(const QImage& image, QPointF at) {
    return image.pixelColor(static_cast<int>(std::floor(at.x())),
                            static_cast<int>(std::floor(at.y())));
}

// The result is in scene coordinates, so it works for nested items too and serves both as a place
// to click and as a place to sample.
QPointF centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

using nimbra::test::accessibleName;
using nimbra::test::near;
using nimbra::test::over;

class Components : public ::testing::Test {
protected:
    // The application must exist before the first QuickScene opens its window.
    static void SetUpTestSuite() { test::ensureGuiApp(); }
};

// Nothing is compared here: the test fails only if the QML doesn't load or the picture can't be
// kept. It puts the components side by side in their variants, including an unusual status
// spelling and an overlong toast text, so that a person can judge the look.
TEST_F(Components, SheetOfEveryComponentForALook) {
    QuickScene scene(R"(
import QtQuick
import QtQuick.Layouts
import Nimbra.Design
Rectangle {
    color: Theme.bg
    Row {
        x: 16; y: 16; spacing: 24
        Column {
            width: 340; spacing: 12
            AccentButton { width: parent.width; text: "Connect" }
            AccentButton { compact: true; text: "Renew" }
            TintButton { width: parent.width; text: "Top up balance" }
            NeutralButton { width: parent.width; text: "Sign out" }
            NeutralButton { width: parent.width; text: "Delete account"; destructive: true }
            Row { spacing: 12
                TextButton { text: "Unlink"; color: Theme.error }
                TextButton { text: "Forgot password?" }
                NeutralCapsuleButton { text: "Details" }
            }
            PillSegments { width: parent.width; options: ["Month", "Year", "Two years"]; selection: "Year" }
            SectionHeader { text: "Subscription" }
            GroupCard {
                width: parent.width
                Item { height: 44; TextLabel { x: 16; anchors.verticalCenter: parent.verticalCenter; text: "Plan" }
                       RowChevron { anchors.right: parent.right; anchors.rightMargin: 16; anchors.verticalCenter: parent.verticalCenter } }
                RowDivider { indent: 16 }
                Item { height: 44; TextLabel { x: 16; anchors.verticalCenter: parent.verticalCenter; text: "Devices" }
                       StatusBadge { anchors.right: parent.right; anchors.rightMargin: 16; anchors.verticalCenter: parent.verticalCenter; serviceStatus: "active" } }
            }
            SectionFooter { text: "A footer note that is long enough to wrap onto a second line of the card's width." }
            Flow { width: parent.width; spacing: 6
                StatusBadge { serviceStatus: "active" }
                StatusBadge { serviceStatus: "pending" }
                StatusBadge { serviceStatus: "cancelled" }
                StatusBadge { serviceStatus: "suspended" }
                StatusBadge { serviceStatus: "Active" }
                StatusBadge { invoiceStatus: "paid" }
                StatusBadge { invoiceStatus: "refunded" }
            }
            SkeletonCard { width: parent.width; rows: 3 }
        }
        Column {
            width: 300; spacing: 16
            Item { width: parent.width; height: 70
                ToastOverlay { anchors.fill: parent; shown: true; toastColor: Rules.toastColor(Rules.Success); toastText: "Copied" } }
            Item { width: parent.width; height: 70
                ToastOverlay { anchors.fill: parent; shown: true; toastColor: Rules.toastColor(Rules.Error); toastText: "Could not reach the server, please check the connection and try again later, the text is long" } }
            Row { spacing: 16
                BrandLoader { size: 180 }
                NeutralSpinner { size: 24 }
            }
            EmptyState { width: parent.width; icon: "sf:tray"; title: "No devices"; text: "Devices you sign in on appear here." }
            ShimmerBar { width: parent.width }
            ShimmerBar { width: parent.width; fraction: 0.5 }
        }
    }
})",
                     QSize(740, 860));
    // A snippet that fails to load has no root, and the code after this would use it, so the test
    // stops here and prints the QML errors.
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    const QImage image = scene.grab(400);
    ASSERT_TRUE(test::keepPicture(image, QStringLiteral("components-sheet.png")));
}

TEST_F(Components, FilledButtonsDarkenWhilePressed) {
    QuickScene scene(R"(
import QtQuick
import Nimbra.Design
Item {
    AccentButton { objectName: "accent"; x: 10; y: 10; width: 200 }
    TintButton { objectName: "tint"; x: 10; y: 80; width: 200 }
})",
                     QSize(240, 150));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    auto* accent = scene.find("accent");
    auto* tint = scene.find("tint");
    // Halfway along a gradient the colour is the mean of its two ends. For example, ends of 100
    // and 161 in one channel give 130 in whole numbers, and the margin of 4 used below absorbs
    // that rounding.
    const QColor accentMiddle((Palette::gradientStart.red() + Palette::gradientEnd.red()) / 2,
                              (Palette::gradientStart.green() + Palette::gradientEnd.green()) / 2,
                              (Palette::gradientStart.blue() + Palette::gradientEnd.blue()) / 2);

    // Neither button has a label, so the centre shows the bare fill.
    QImage image = scene.grab();
    const QColor accentResting = pixel(image, centreOf(accent));
    EXPECT_TRUE(near(accentResting, accentMiddle, 4));
    EXPECT_TRUE(near(pixel(image, centreOf(tint)), Palette::tint));

    // The picture is taken while the button is held down, and the release comes before the check,
    // so the next button starts with no mouse button pressed.
    for (QQuickItem* button : {accent, tint}) {
        QTest::mousePress(&scene.window(), Qt::LeftButton, {}, centreOf(button).toPoint());
        image = scene.grab();
        QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, centreOf(button).toPoint());
        const QColor resting = button == accent ? accentMiddle : Palette::tint;
        // A negative amount darkens. The expected colour starts from the resting fill, so the
        // hover lift must not be mixed in although the pointer is on the button.
        EXPECT_TRUE(near(pixel(image, centreOf(button)), brightened(resting, -0.06), 4));
    }
}

TEST_F(Components, APressedNeutralButtonShowsCardPressedWhateverItsFillAndATextButtonFades) {
    QuickScene scene(R"(
import QtQuick
import Nimbra.Design
Item {
    NeutralButton { objectName: "neutral"; x: 10; y: 10; width: 200; fill: "#804020"; destructive: true }
    TextButton { objectName: "text"; x: 10; y: 80; text: "Unlink"; color: Theme.error }
})",
                     QSize(240, 150));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    auto* neutral = scene.find("neutral");
    auto* text = scene.find("text");

    QImage image = scene.grab();
    // The custom fill has to show at rest; otherwise the pressed check below would prove nothing
    // about replacing it.
    EXPECT_TRUE(near(pixel(image, centreOf(neutral)), QColor("#804020")));
    QTest::mousePress(&scene.window(), Qt::LeftButton, {}, centreOf(neutral).toPoint());
    image = scene.grab();
    QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, centreOf(neutral).toPoint());
    // The pressed colour is fixed and isn't derived from the fill, unlike that of the accent and
    // tint buttons.
    EXPECT_TRUE(near(pixel(image, centreOf(neutral)), Palette::cardPressed));

    EXPECT_EQ(accessibleName(text), "Unlink");
    EXPECT_DOUBLE_EQ(text->opacity(), 1.0);
    QTest::mousePress(&scene.window(), Qt::LeftButton, {}, centreOf(text).toPoint());
    // The picture is dropped; the grab lets the scene catch up with the press before the opacity
    // is read from the item.
    scene.grab();
    EXPECT_DOUBLE_EQ(text->opacity(), 0.55);
    QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, centreOf(text).toPoint());
    // Hovered it is half-way faded; away from it, whole again.
    QTest::mouseMove(&scene.window(), QPoint(235, 145));
    // The pointer now rests near the window's far corner, clear of the button, so neither press
    // nor hover is left to fade it.
    scene.grab();
    EXPECT_DOUBLE_EQ(text->opacity(), 1.0);
}

// Hover lifts a fill and leaves with the pointer; keyboard focus shows the ring around the
// button; a disabled button fades and takes no hover.
TEST_F(Components, ButtonsShowHoverFocusAndDisabled) {
    QuickScene scene(R"(
import QtQuick
import Nimbra.Design
Rectangle {
    color: Theme.bg
    NeutralButton { objectName: "neutral"; x: 20; y: 20; width: 200; text: "Sign out" }
    TintButton { objectName: "tint"; x: 20; y: 100; width: 200; text: "Top up" }
    NeutralButton { objectName: "off"; x: 20; y: 180; width: 200; text: "Off"; enabled: false }
})",
                     QSize(260, 260));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    auto* neutral = scene.find("neutral");
    auto* tint = scene.find("tint");
    auto* off = scene.find("off");
    // Eight units inside the left edge: on the fill, but far from the label in the middle.
    const QPointF nearEdge = neutral->mapToScene(QPointF(8, neutral->height() / 2));
    QImage image = scene.grab();
    EXPECT_TRUE(near(pixel(image, nearEdge), Palette::card));

    QTest::mouseMove(&scene.window(), nearEdge.toPoint());
    image = scene.grab();
    EXPECT_TRUE(neutral->property("hovered").toBool());
    // The lift is only 4 percent, so the colour is checked from both sides: close to the lifted
    // fill, and also clearly not the resting one.
    EXPECT_TRUE(near(pixel(image, nearEdge), brightened(Palette::card, 0.04), 2));
    EXPECT_FALSE(near(pixel(image, nearEdge), Palette::card, 2));

    const QPointF tintEdge = tint->mapToScene(QPointF(8, tint->height() / 2));
    QTest::mouseMove(&scene.window(), tintEdge.toPoint());
    image = scene.grab();
    // The pointer has moved on to the other button, so this one must have dropped its lift.
    EXPECT_TRUE(near(pixel(image, nearEdge), Palette::card));
    EXPECT_TRUE(near(pixel(image, tintEdge), brightened(Palette::tint, 0.04), 2));

    QTest::mouseMove(&scene.window(), centreOf(off).toPoint());
    image = scene.grab();
    EXPECT_DOUBLE_EQ(off->opacity(), 0.55);
    // The whole button is drawn at 55 percent over the window's background: a channel of 100 over
    // 20 gives 55 + 9 = 64. The pointer is on the button at this moment, so a hover lift would
    // show up as a different colour.
    EXPECT_TRUE(near(pixel(image, off->mapToScene(QPointF(8, off->height() / 2))),
                     over(Palette::card, 0.55, Palette::bg)));

    // Focus by keyboard: the ring, just outside the button's left edge.
    QTest::mouseMove(&scene.window(), QPoint(250, 250));
    // Two units outside the left edge, where only the ring can change the colour. It is sampled
    // before focus as well, so the test needs no knowledge of the ring's own colour.
    const QPointF ring = neutral->mapToScene(QPointF(-2, neutral->height() / 2));
    image = scene.grab();
    const QColor before = pixel(image, ring);
    // The reason matters: Qt Quick Controls turn on visualFocus for keyboard reasons such as Tab,
    // but not for a mouse click.
    neutral->forceActiveFocus(Qt::TabFocusReason);
    image = scene.grab();
    EXPECT_TRUE(neutral->property("visualFocus").toBool());
    EXPECT_FALSE(near(pixel(image, ring), before, 8));
    // A click gives focus without the ring.
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centreOf(tint).toPoint());
    // The sampled point is still beside the first button, so this shows that its ring is gone
    // after the click on the other one.
    image = scene.grab();
    EXPECT_TRUE(near(pixel(image, ring), before));
}

// A window with a counting click target under a toast overlay.
const char* const toastScene = R"(
import QtQuick
import Nimbra.Design
Rectangle {
    color: Theme.bg
    property int clicks: 0
    property int dismissed: 0
    MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }
    ToastOverlay {
        objectName: "overlay"
        anchors.fill: parent
        toastColor: Rules.toastColor(Rules.Error)
        toastText: "Could not reach the server"
        onDismiss: parent.dismissed++
    }
})";

TEST_F(Components, AToastDrawsItsPillInTheKindsColourAndWithoutOneClicksPassThrough) {
    // The root counts the clicks that get past the overlay and the dismiss signals it sends, so
    // the tests can tell who took an event.
    QuickScene scene(toastScene, QSize(400, 200));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    auto* overlay = scene.find("overlay");
    auto* pill = scene.find("toastPill");

    // No toast: a click on the pill's place reaches the window beneath.
    scene.grab(400);
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, QPoint(200, 25));
    // The overlay covers the whole window, so this also shows that an idle one doesn't swallow
    // input.
    EXPECT_EQ(scene.root()->property("clicks").toInt(), 1);

    overlay->setProperty("shown", true);
    const QImage image = scene.grab(500);
    const QPointF topLeft = pill->mapToScene(QPointF(0, 0));
    EXPECT_NEAR(topLeft.y(), 8, 0.5);
    const QPointF topMiddle = pill->mapToScene(QPointF(pill->width() / 2, 0));
    // The sample lies on the pill's top edge, where the outline is thin and may be blended with
    // its surroundings, hence the wide margin. The outline carries the kind's colour while the
    // inside stays the card colour.
    EXPECT_TRUE(near(pixel(image, topMiddle), Palette::error, 12));
    // Inside, past the text's end.
    const QPointF inside = pill->mapToScene(QPointF(pill->width() - 10, pill->height() / 2));
    EXPECT_TRUE(near(pixel(image, inside), Palette::card));
    test::keepPicture(image, QStringLiteral("toast.png"));

    // With a toast, the pill takes the click.
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centreOf(pill).toPoint());
    // The count is still 1 from the first click, so the second never reached the window beneath.
    EXPECT_EQ(scene.root()->property("clicks").toInt(), 1);
}

TEST_F(Components, OnlyAnUpwardDragOfTenPixelsDismissesTheToast) {
    struct Case {
        const char* name;
        QPoint move;
        int dismissed;
    };
    // Upward is negative y. Fourteen pixels up passes the limit of ten and six falls short, while
    // down and sideways go well beyond ten to show that distance alone is not enough.
    const Case cases[] = {
        {"up", {0, -14}, 1},
        {"down", {0, 20}, 0},
        {"sideways", {30, 0}, 0},
        {"too short", {0, -6}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene for each case, so the dismiss count starts at 0 and no earlier drag or toast
        // carries over.
        QuickScene scene(toastScene, QSize(400, 200));
        ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
        scene.find("overlay")->setProperty("shown", true);
        scene.grab(500);
        const QPoint start = centreOf(scene.find("toastPill")).toPoint();
        QTest::mousePress(&scene.window(), Qt::LeftButton, {}, start);
        // A stop halfway makes this a drag with movement in between, not one jump: for "up" the
        // pointer goes to -7, then to -14, and is released there.
        QTest::mouseMove(&scene.window(), start + c.move / 2);
        QTest::mouseMove(&scene.window(), start + c.move);
        QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, start + c.move);
        EXPECT_EQ(scene.root()->property("dismissed").toInt(), c.dismissed);
    }
}

TEST_F(Components, AStatusBadgeFillsItsCapsuleWithItsColourAtTwelvePercent) {
    QuickScene scene(R"(
import QtQuick
import Nimbra.Design
Rectangle {
    color: Theme.bg
    StatusBadge { objectName: "badge"; x: 10; y: 10; text: "Paid"; color: Theme.warning }
    StatusBadge { objectName: "service"; x: 10; y: 50; serviceStatus: "cancelled" }
})",
                     QSize(200, 100));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    const QImage image = scene.grab();
    auto* badge = scene.find("badge");
    // Just inside the left end, clear of the text.
    const QPointF fill = badge->mapToScene(QPointF(5, badge->height() / 2));
    // Twelve percent of the badge colour over the background: a channel of 200 over 20 gives 24 +
    // 17.6, about 42.
    EXPECT_TRUE(near(pixel(image, fill), over(Palette::warning, 0.12, Palette::bg)));
    // This badge is given only a status, so the colour comes from the mapping of "cancelled" to
    // the error colour. It is read as a property, without sampling.
    EXPECT_EQ(scene.find("service")->property("shownColor").value<QColor>(), Palette::error);
}

TEST_F(Components, ASkeletonCardOfNoRowsIsEmpty) {
    QuickScene scene(R"(
import QtQuick
import Nimbra.Design
Item {
    SkeletonCard { objectName: "none"; width: 300; rows: 0 }
    SkeletonCard { objectName: "two"; y: 10; width: 300; rows: 2 }
})",
                     QSize(320, 200));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    scene.grab();
    // With no rows, not even padding may remain, or an empty card would leave a gap in a layout.
    EXPECT_EQ(scene.find("none")->height(), 0);
    // At least 56 units for each row, so 112 for two; anything above that, such as spacing, is
    // left open.
    EXPECT_GE(scene.find("two")->height(), 2 * 56);
}

TEST_F(Components, PillSegmentsSelectTheTappedOption) {
    QuickScene scene(R"(
import QtQuick
import Nimbra.Design
Item {
    property string picked
    PillSegments {
        objectName: "pill"
        width: 300
        options: ["Month", "Year"]
        selection: "Month"
        onSelected: option => parent.picked = option
    }
})",
                     QSize(320, 60));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    scene.grab();
    auto* pill = scene.find("pill");
    // Three quarters of the width is 225 of 300, the middle of the second of two equal segments.
    QTest::mouseClick(
        &scene.window(), Qt::LeftButton, {},
        pill->mapToScene(QPointF(pill->width() * 0.75, pill->height() / 2)).toPoint());
    EXPECT_EQ(scene.root()->property("picked").toString(), "Year");
    // The handler in the scene stores only picked, so the control must have changed its own
    // selection as well as sending the signal.
    EXPECT_EQ(pill->property("selection").toString(), "Year");
}

TEST_F(Components, PullingPastTheThresholdRefreshesUntilTheCallerIsDone) {
    QuickScene scene(R"(
import QtQuick
import Nimbra.Design
RefreshableFlickable {
    property int refreshes: 0
    contentHeight: 600
    onRefresh: refreshes++
    Rectangle { width: 300; height: 600; color: Theme.card }
})",
                     QSize(300, 300));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    scene.grab();
    // Drags down from near the top in twelve steps about 16 ms apart, so the list sees a steady
    // pull and not a jump. The step is a whole number: 40 / 12 is 3, so that pull covers 36
    // pixels, while 180 covers its full distance and ends at y 200, still inside the window.
    const auto pull = [&](int distance) {
        QPoint at(150, 20);
        QTest::mousePress(&scene.window(), Qt::LeftButton, {}, at);
        for (int i = 0; i < 12; ++i) {
            at.ry() += distance / 12;
            QTest::mouseMove(&scene.window(), at, 16);
        }
        QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, at, 16);
        scene.grab(300);
    };
    pull(40);
    // A short pull springs back without a refresh.
    EXPECT_EQ(scene.root()->property("refreshes").toInt(), 0);
    pull(180);
    EXPECT_EQ(scene.root()->property("refreshes").toInt(), 1);
    // The control raises this flag itself and keeps it up until the caller clears it; while it is
    // up, further pulls are ignored.
    EXPECT_TRUE(scene.root()->property("refreshing").toBool());
    pull(180);  // one refresh at a time
    EXPECT_EQ(scene.root()->property("refreshes").toInt(), 1);
    // Plays the caller's part of reporting that loading is done. Without it the last pull would be
    // ignored like the one before.
    scene.root()->setProperty("refreshing", false);
    pull(180);
    EXPECT_EQ(scene.root()->property("refreshes").toInt(), 2);
}

}  // namespace
}  // namespace nimbra::design
