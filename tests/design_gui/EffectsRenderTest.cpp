/*
 * Renders the glows, the spinner, the dots and the press and shake effects in small QML scenes and
 * checks them by sampling pixels and reading item properties. A test builds a QuickScene, stops
 * with the QML errors if it has no root, sets a time or a state by hand, grabs a frame and judges
 * points with black() and tinted(). The glows take their moment from elapsed or spread, so their
 * tests need not wait for a clock. The last test instead walks the object tree with animationsIn()
 * and counts what runs while the window is shown, hidden, minimised and restored.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QSet>

#include "App/Design/Theme.hpp"
#include "tests/fakes/QuickScene.hpp"

namespace nimbra::design {
namespace {

using test::QuickScene;

// The text goes in unchanged, so a caller that wants its item in the middle writes the anchors
// itself, and several items can be passed at once.
QByteArray centred(const QByteArray& item) {
    return "import QtQuick\nimport Nimbra.Design\nItem {\n" + item + "\n}\n";
}

// Alpha is ignored and the channels must be exactly 0, so a single step of leftover glow is enough
// to fail.
bool black(QRgb pixel) {
    return qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}

// A tint-ish yellow-green: green strongest, blue weakest, and not black.
bool tinted(QRgb pixel) {
    // The strict order rejects greys, whose channels are equal, and the floor of 8 keeps out
    // pixels so dark that rounding could decide the order.
    return qGreen(pixel) > qRed(pixel) && qRed(pixel) > qBlue(pixel) && qGreen(pixel) > 8;
}

TEST(EffectsRenderTest, AuraIsTintedAtItsCentreAndEmptyBeyondItsRadius) {
    QuickScene scene(centred("AuraBreathLayer { objectName: 'aura'; anchors.centerIn: parent; "
                             "elapsed: 2.7 }"),
                     QSize(1200, 1200));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    const double r = scene.find("aura")->property("radius").toDouble();
    ASSERT_NEAR(r, 573.7568256, 1e-6);
    const QImage img = scene.grab();
    // Scene units are used as image pixels. The farthest sample is at x = 600 + 573 + 2 = 1175,
    // still inside the picture.
    const QPoint c(600, 600);
    // Tint at 0.27 over black.
    const QRgb mid = img.pixel(c);
    EXPECT_TRUE(tinted(mid)) << QColor(mid).name().toStdString();
    // 230 is the tint's full green, so 0.27 of it over black gives 62.1; whole values from 60 to
    // 65 pass, which leaves room for blending and rounding.
    EXPECT_NEAR(qGreen(mid), 230 * 0.27, 3);
    // The gradient has cleared by 0.72 of the radius, and nothing is drawn past the circle.
    EXPECT_TRUE(black(img.pixel(c.x() + int(0.73 * r), c.y())));
    EXPECT_TRUE(black(img.pixel(c.x(), c.y() - int(0.73 * r))));
    EXPECT_TRUE(black(img.pixel(c.x() + int(r) + 2, c.y())));
    test::keepPicture(img, QStringLiteral("effects_aura.png"));
}

TEST(EffectsRenderTest, ButtonGlowIsFlatOutToItsEdgeAndClearPastIt) {
    QuickScene scene(centred("ButtonGlow { objectName: 'glow'; anchors.centerIn: parent; "
                             "alpha: 1; spread: 1 }"),
                     QSize(400, 400));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    const QImage img = scene.grab();
    const double r = scene.find("glow")->property("radius").toDouble();
    // The sum is 160.704. The samples at 95, 130 and 162 from the centre then fall in the flat
    // part, in the fade and just past the edge.
    ASSERT_NEAR(r, 108.864 + 51.84, 1e-9);
    const QPoint c(200, 200);
    const QRgb centre = img.pixel(c);
    EXPECT_TRUE(tinted(centre));
    EXPECT_EQ(img.pixel(c.x() + 95, c.y()), centre);  // flat out to 101.088
    const QRgb fading = img.pixel(c.x() + 130, c.y());
    EXPECT_TRUE(tinted(fading));
    EXPECT_LT(qGreen(fading), qGreen(centre));
    EXPECT_TRUE(black(img.pixel(c.x() + int(r) + 2, c.y())));
    EXPECT_TRUE(black(img.pixel(c.x(), c.y() + int(r) + 2)));
    test::keepPicture(img, QStringLiteral("effects_button_glow.png"));
}

TEST(EffectsRenderTest, WaveBandIsARingWhileOnAndNothingOnceItsEnvelopeIsOff) {
    QuickScene scene(centred("WaveBand { objectName: 'wave'; anchors.centerIn: parent; "
                             "period: 5.4; elapsed: 5.4 }"),
                     QSize(300, 300));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    QQuickItem* wave = scene.find("wave");
    QImage img = scene.grab();
    const double r = wave->property("radius").toDouble();
    ASSERT_NEAR(r, 113.21856, 1e-6);
    const QPoint c(150, 150);
    EXPECT_TRUE(black(img.pixel(c)));  // the ring is hollow
    // 0.97 of 113.2 truncates to 109, so the sample sits on the band just inside its outer edge.
    EXPECT_TRUE(tinted(img.pixel(c.x() + int(0.97 * r), c.y())));
    EXPECT_TRUE(black(img.pixel(c.x() + int(r) + 2, c.y())));
    test::keepPicture(img, QStringLiteral("effects_wave_band.png"));

    // At 0.9 of the period, 4.86, the radius is exactly 0. The same item is moved on rather than
    // built again, so a ring already drawn has to go away.
    wave->setProperty("elapsed", 0.9 * 5.4);
    img = scene.grab();
    EXPECT_EQ(wave->property("radius").toDouble(), 0);
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            ASSERT_TRUE(black(img.pixel(x, y))) << x << "," << y;
}

// Each glow is drawn once: a frame changes only its scale and the opacity of what it shows, never
// its size (a new size was a new buffer and a gradient filled anew, every frame).
TEST(EffectsRenderTest, GlowsKeepTheirSizeAndMoveByScaleAndOpacityOnly) {
    QuickScene scene(
        centred("AuraBreathLayer { objectName: 'aura'; anchors.centerIn: parent }\n"
                "WaveBand { objectName: 'wave'; anchors.centerIn: parent; "
                "period: 5.4 }\n"
                "WaveBand { objectName: 'echo'; anchors.centerIn: parent; "
                "period: 7.9; echo: true }\n"
                "ButtonGlow { objectName: 'glow'; anchors.centerIn: parent; alpha: 0.5 }"),
        QSize(600, 600));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    // What one glow showed over the frames. The sets drop repeats, so their counts tell how many
    // different scales and radii came up.
    struct Seen {
        QSizeF size;
        QSet<double> scales;
        QSet<double> radii;
    };
    std::map<std::string, Seen> seen;
    const std::array<const char*, 4> names{"aura", "wave", "echo", "glow"};
    QImage previous;
    int changedFrames = 0;
    // elapsed runs from 0.37 to 4.44, below both bands' periods, and the button glow's spread from
    // 0.825 to 1.65.
    for (int step = 1; step <= 12; ++step) {
        const double t = step * 0.37;
        for (const char* name : names) {
            QQuickItem* item = scene.find(name);
            if (std::string(name) == "glow")
                item->setProperty("spread", 0.75 + 0.075 * step);
            else
                item->setProperty("elapsed", t);
        }
        const QImage frame = scene.grab(0);
        // The first frame has nothing to be compared with, so twelve steps give at most 11
        // changes, of which the check below needs 9.
        if (!previous.isNull() && frame != previous) ++changedFrames;
        previous = frame;
        for (const char* name : names) {
            QQuickItem* item = scene.find(name);
            Seen& s = seen[name];
            // A default QSizeF is empty, so the first size met becomes the reference for later
            // frames. An item that stayed empty would match itself each time, which is why the
            // width is checked after the loop.
            if (s.size.isEmpty()) s.size = item->size();
            EXPECT_EQ(item->size(), s.size) << name << " at " << t;
            s.scales.insert(item->scale());
            s.radii.insert(item->property("radius").toDouble());
        }
    }
    EXPECT_GT(changedFrames, 8);  // and yet it moves
    for (const char* name : names) {
        EXPECT_GT(seen[name].size.width(), 100) << name;
        EXPECT_GT(seen[name].scales.size(), 3) << name;
        EXPECT_GT(seen[name].radii.size(), 3) << name;
    }
}

TEST(EffectsRenderTest, SpinningArcTurnsOnlyWhileShown) {
    QuickScene scene(centred("SpinningArc { objectName: 'arc'; anchors.centerIn: parent }"),
                     QSize(300, 300));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    QQuickItem* arc = scene.find("arc");
    ASSERT_TRUE(arc);
    EXPECT_EQ(arc->width(), 259.2);
    EXPECT_TRUE(arc->property("spinning").toBool());

    // An arc of about 80 degrees in the warning colour somewhere on the circle, nothing inside.
    const QImage img = scene.grab();
    int onCircle = 0;
    // The arc may stand at any angle, so the full circle of radius 129.6, half the width, is
    // sampled at 180 points. An arc of 80 degrees covers about 40 of them; the limits accept 31 to
    // 59, roughly 62 to 118 degrees.
    for (int deg = 0; deg < 360; deg += 2) {
        const double a = deg * M_PI / 180;
        const QRgb px = img.pixel(150 + int(129.6 * std::cos(a)), 150 + int(129.6 * std::sin(a)));
        if (qRed(px) > 150 && qGreen(px) > 100 && qBlue(px) < 100) ++onCircle;
    }
    EXPECT_GT(onCircle, 30);
    EXPECT_LT(onCircle, 60);
    EXPECT_TRUE(black(img.pixel(150, 150)));
    test::keepPicture(img, QStringLiteral("effects_spinning_arc.png"));

    arc->setVisible(false);
    EXPECT_FALSE(arc->property("spinning").toBool());
    // The arc is asked to show while its parent is hidden. Its effective visibility stays false
    // until the parent returns, so spinning must follow that and not the last setVisible call.
    scene.root()->setVisible(false);
    arc->setVisible(true);
    EXPECT_FALSE(arc->property("spinning").toBool());  // a hidden parent hides it too
    scene.root()->setVisible(true);
    EXPECT_TRUE(arc->property("spinning").toBool());
    // Hiding a window leaves its items' visible property alone, so spinning has to follow the
    // window as well.
    scene.window().hide();
    EXPECT_FALSE(arc->property("spinning").toBool());
}

TEST(EffectsRenderTest, BlinkingDotsPulseOneBehindAnotherAndRestWhenHidden) {
    QuickScene scene(centred("BlinkingDots { objectName: 'dots'; color: Theme.warning }"),
                     QSize(40, 20));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    QQuickItem* dots = scene.find("dots");
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->width(), 3 * 4 + 2 * 3);
    EXPECT_EQ(dots->height(), 4);
    // Reads the opacities afresh at each call; the width of 4 tells the dots from any other child
    // item.
    const auto opacities = [&] {
        QList<double> out;
        for (QQuickItem* dot : dots->childItems())
            if (dot->width() == 4) out.append(dot->opacity());
        return out;
    };
    scene.grab(400);
    const QList<double> seen = opacities();
    ASSERT_EQ(seen.size(), 3);
    // Pulsing, and not in step.
    EXPECT_GT(std::max({seen[0], seen[1], seen[2]}), 0.25);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);

    dots->setVisible(false);
    // Taken right after hiding and compared exactly after a further grab, so a pulse that ran on
    // would show.
    const QList<double> stopped = opacities();
    scene.grab(200);
    EXPECT_EQ(opacities(), stopped);
}

TEST(EffectsRenderTest, PressSinksTheLabelAndShakeSwingsSideways) {
    QuickScene scene(centred("ConnectPressScale { objectName: 'press'; width: 100; height: 100 }\n"
                             "Rectangle { objectName: 'button'; width: 10; height: 10;\n"
                             "  transform: ShakeEffect { objectName: 'shake' } }"),
                     QSize(120, 120));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    QQuickItem* press = scene.find("press");
    press->setProperty("pressed", true);
    EXPECT_EQ(press->scale(), 1);  // eases down rather than jumping
    // Waits for the exact end value, so an animation that stopped just short of it would fail.
    EXPECT_TRUE(test::pumpUntil([&] { return press->scale() == qreal(0.96); }));
    press->setProperty("pressed", false);
    EXPECT_TRUE(test::pumpUntil([&] { return press->scale() == 1; }));

    // A transform is a plain QObject and not an item, so the lookup has to name that type.
    QObject* shake = scene.find<QObject>("shake");
    ASSERT_TRUE(shake);
    // An eighth of a shake gives an offset of 5, while two whole shakes bring it back to 0, so a
    // finished shake leaves the button where it was.
    shake->setProperty("shakes", 0.125);
    EXPECT_NEAR(shake->property("x").toDouble(), 5, 1e-9);
    shake->setProperty("shakes", 2);
    EXPECT_NEAR(shake->property("x").toDouble(), 0, 1e-9);
}

// Totals of one walk: running leaves out paused animations, while animators counts Animator
// objects whether they run or not.
struct Animations {
    int running = 0;
    int animators = 0;
};

// The animations under `object`: declared in it, in its children, in the items it shows
// (a repeater's rows are items without a parent object).
void countAnimations(QObject* object, QSet<QObject*>& seen, Animations& out) {
    // An item can be reached both as a child object and as a child item; the set keeps it from
    // being counted twice.
    if (!object || seen.contains(object)) return;
    seen.insert(object);
    // These classes are private to Qt Quick, so they are matched by name. A paused animation still
    // reports running as true and has to be excluded separately.
    if (object->inherits("QQuickAbstractAnimation") && object->property("running").toBool() &&
        !object->property("paused").toBool())
        ++out.running;
    if (object->inherits("QQuickAnimator")) ++out.animators;
    for (QObject* child : object->children()) countAnimations(child, seen, out);
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        for (QQuickItem* child : item->childItems()) countAnimations(child, seen, out);
    }
}

Animations animationsIn(QuickScene& scene) {
    QSet<QObject*> seen;
    Animations out;
    countAnimations(scene.window().contentItem(), seen, out);
    return out;
}

// Every animated component, with transitions under way.
const char* const animatedScene = R"(
import QtQuick
import Nimbra.Design
Column {
    BrandLoader { size: 60 }
    NeutralSpinner {}
    ShimmerBar { width: 200 }
    SkeletonCard { width: 200; rows: 2 }
    SpinningArc { width: 60; height: 60 }
    BlinkingDots {}
    Item {
        width: 300; height: 60
        ToastOverlay { objectName: "toast"; anchors.fill: parent; toastText: "Copied" }
    }
    PillSegments { objectName: "pill"; width: 200; options: ["A", "B"]; selection: "A" }
    ConnectPressScale { objectName: "press"; width: 60; height: 60 }
    RefreshableFlickable { objectName: "list"; width: 200; height: 60; contentHeight: 200 }
})";

// Nothing draws a hidden or minimised window, so nothing may keep the animation clock going there:
// a transition under way ends, loops stop, and transitions asked for meanwhile jump.
TEST(EffectsRenderTest, NoAnimationRunsWhileTheWindowIsHiddenOrMinimised) {
    QuickScene scene(animatedScene, QSize(400, 700));
    ASSERT_TRUE(scene.root()) << scene.errors().toStdString();
    // Drives four components that animate on a change. The calls alternate between true and false,
    // since setting a property to the value it already has starts nothing.
    const auto transitions = [&](bool on) {
        scene.find<QObject>("toast")->setProperty("shown", on);
        scene.find<QObject>("pill")->setProperty("selection", on ? "B" : "A");
        scene.find<QObject>("press")->setProperty("pressed", on);
        scene.find<QObject>("list")->setProperty("refreshing", on);
    };
    scene.grab();
    transitions(true);
    // Counted straight after the changes, before the transitions just begun can finish, so they
    // add to the loops.
    const Animations shown = animationsIn(scene);
    EXPECT_GE(shown.running, 10);
    // An Animator's stop waits for the next frame, which a hidden window never draws.
    EXPECT_EQ(shown.animators, 0);

    scene.window().hide();
    // Stopping may take some turns of the event loop, so this check waits. The one after
    // transitions(false) does not, because a change made while hidden must not start an animation
    // even briefly.
    EXPECT_TRUE(test::pumpUntil([&] { return animationsIn(scene).running == 0; }))
        << animationsIn(scene).running << " still running";
    transitions(false);
    EXPECT_EQ(animationsIn(scene).running, 0);

    scene.window().showMinimized();
    // The minimised state can arrive later than the call, and without this wait the next checks
    // could run before it is reached.
    ASSERT_TRUE(test::pumpUntil([&] { return scene.window().visibility() == QWindow::Minimized; }));
    EXPECT_EQ(animationsIn(scene).running, 0);
    transitions(true);
    EXPECT_EQ(animationsIn(scene).running, 0);

    scene.window().showNormal();
    EXPECT_TRUE(test::pumpUntil([&] { return animationsIn(scene).running > 0; }));
}

}  // namespace
}  // namespace nimbra::design
