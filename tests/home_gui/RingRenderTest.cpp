// The connect ring as the software renderer draws it in the default-sized main window: smooth
// edges, one line where the arc lies on the track, a focus ring on the button after Tab, and the
// connected glows held inside the detail column, moved by scale and opacity alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "App/Design/Palette.hpp"
#include "App/Design/Theme.hpp"
#include "HomeWindow.hpp"
#include "tests/app/ConnectFixture.hpp"
#include "tests/fakes/MainWindowScene.hpp"
#include "tests/fakes/QuickScene.hpp"

namespace nimbra::app::test {
namespace {

[[maybe_unused]] const auto* const ringEnvironment =
    ::testing::AddGlobalTestEnvironment(new nimbra::test::GuiApplicationEnvironment);

using nimbra::test::keepPicture;
using nimbra::test::shown;

int brightness(QRgb pixel) {
    return std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
}

// How the picture reads along the ray from `centre` at `degrees`, from `from` to `to` pixels
// out: one value per whole pixel crossed.
std::vector<int> alongRay(const QImage& image, QPointF centre, double degrees, double from,
                          double to) {
    std::vector<int> out;
    const double a = degrees * M_PI / 180;
    QPoint last(-1, -1);
    for (double r = from; r <= to; r += 0.25) {
        const QPoint p(int(std::floor(centre.x() + r * std::cos(a))),
                       int(std::floor(centre.y() + r * std::sin(a))));
        if (p == last) continue;
        last = p;
        out.push_back(brightness(image.pixel(p)));
    }
    return out;
}

struct Edge {
    bool smooth = false;  // a pixel between the outside and the line
    int lines = 0;        // separate bright runs
};

// The ring's profile along a ray across its line: an antialiased edge has a pixel part-way
// between the dark outside and the line; a double line shows as two bright runs with a dip.
Edge edgeAlong(const std::vector<int>& profile) {
    Edge edge;
    const int peak = *std::max_element(profile.begin(), profile.end());
    const int outside = profile.back();
    const int span = peak - outside;
    if (span < 30) return edge;
    for (int value : profile)
        if (value > outside + span / 10 && value < peak - span / 10) edge.smooth = true;
    bool inRun = false;
    for (int value : profile) {
        const bool bright = value >= peak - span / 3;
        if (bright && !inRun) ++edge.lines;
        inRun = bright;
    }
    return edge;
}

class RingRenderTest : public HomeWindowFixture {
protected:
    QQuickWindow& open(AppState& vm) { return HomeWindowFixture::open(vm, {820, 700}); }

    QImage settled(int ms = 700) {
        pumpUntil([] { return false; }, std::chrono::milliseconds(ms));
        return scene->quick().grabWindow();
    }

    void connect(AppState& vm) {
        daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}})});
        scene->click(find("connectButton"));
        ASSERT_TRUE(runWithRequests([&] {
            return vm.vpn().connectionState() == State::Connected &&
                   find("HomeView")
                       ->property("vm")
                       .value<QObject*>()
                       ->property("detailsVisible")
                       .toBool();
        }));
        pumpUntil([] { return false; }, 1s);
    }

    // The ring's edges at every 5 degrees: how many are smooth, how many read as more than one
    // line.
    struct Edges {
        int smooth = 0;
        int doubled = 0;
        int seen = 0;
    };
    Edges edges(const QImage& image) {
        const QPointF centre = nimbra::test::centreOf(find("connectRing"));
        const double outer = design::Theme().property("ringDiameter").toDouble() / 2;
        Edges out;
        for (int degrees = 0; degrees < 360; degrees += 5) {
            // From inside the button's edge, across the line, to the dark just outside it.
            const Edge edge = edgeAlong(alongRay(image, centre, degrees, outer - 9, outer + 3));
            if (edge.lines == 0) continue;
            ++out.seen;
            if (edge.smooth) ++out.smooth;
            if (edge.lines > 1) ++out.doubled;
        }
        return out;
    }
};

TEST_F(RingRenderTest, TheRingsEdgesAreSmoothAndTheArcOnTheTrackIsOneLine) {
    auto& vm = ready(noUpdateGate());
    open(vm);
    const QImage idle = settled();
    keepPicture(idle, QStringLiteral("ring-idle.png"));
    const Edges track = edges(idle);
    EXPECT_GT(track.seen, 60);
    // Where an edge crosses a pixel nearly whole it may show no in-between value; a stair-stepped
    // edge never does.
    EXPECT_GE(track.smooth * 5, track.seen * 4) << track.smooth << " of " << track.seen;

    connect(vm);
    // Through the breathing: the arc grows and shrinks over the track.
    Edges ring;
    for (int step = 0; step < 6; ++step) {
        clock.advance(std::chrono::milliseconds(450));
        const QImage image = settled(120);
        if (step == 0) keepPicture(image, QStringLiteral("ring-connected.png"));
        const Edges now = edges(image);
        ring.seen += now.seen;
        ring.smooth += now.smooth;
        ring.doubled += now.doubled;
    }
    EXPECT_GT(ring.seen, 150);
    EXPECT_GE(ring.smooth * 5, ring.seen * 4) << ring.smooth << " of " << ring.seen;
    EXPECT_EQ(ring.doubled, 0) << "the arc and the track read as two lines";
}

TEST_F(RingRenderTest, TheConnectButtonShowsARoundFocusRingAfterTab) {
    auto& vm = ready(noUpdateGate());
    auto& quick = open(vm);
    auto* button = find("connectButton");
    const QImage before = settled(300);
    for (int i = 0; i < 30 && quick.activeFocusItem() != button; ++i)
        QTest::keyClick(&quick, Qt::Key_Tab);
    ASSERT_EQ(quick.activeFocusItem(), button);
    const QImage after = settled(300);
    keepPicture(after, QStringLiteral("ring-focused.png"));

    // All round the button, just outside its edge, the ring lights what was dark.
    const QPointF centre = nimbra::test::centreOf(button);
    const double r = button->width() / 2 + design::Theme().property("focusRingGap").toInt() - 1;
    int lit = 0;
    for (int degrees = 0; degrees < 360; degrees += 10) {
        const double a = degrees * M_PI / 180;
        const QPoint p(int(centre.x() + r * std::cos(a)), int(centre.y() + r * std::sin(a)));
        if (brightness(after.pixel(p)) > brightness(before.pixel(p)) + 40) ++lit;
    }
    EXPECT_GE(lit, 34) << "of 36 points round the button";
}

TEST_F(RingRenderTest, ConnectedGlowsStayInTheDetailColumnAndOnlyScaleAndFade) {
    auto& vm = ready(noUpdateGate());
    open(vm);
    const QImage idle = settled();
    connect(vm);

    auto* column = find("HomeView");
    const QRectF detail = column->mapRectToScene(QRectF(QPointF(), column->size()));
    ASSERT_GT(detail.left(), 100);
    std::vector<QQuickItem*> glows{find("aura"), find("wave"), find("echoWave")};
    for (auto* glow : glows) ASSERT_TRUE(glow);
    std::vector<QSizeF> sizes;
    for (auto* glow : glows) sizes.push_back(glow->size());
    std::vector<std::set<double>> scales(glows.size());

    for (int step = 0; step < 8; ++step) {
        clock.advance(std::chrono::milliseconds(700));
        const QImage image = settled(120);
        if (step == 0) keepPicture(image, QStringLiteral("ring-glows.png"));
        for (size_t i = 0; i < glows.size(); ++i) {
            EXPECT_EQ(glows[i]->size(), sizes[i]) << glows[i]->objectName().toStdString();
            scales[i].insert(glows[i]->scale());
        }
        // Left of the column (the sidebar) the picture is as it was before connecting.
        int spilled = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < int(detail.left()); x += 2)
                if (image.pixel(x, y) != idle.pixel(x, y) &&
                    qGreen(image.pixel(x, y)) > qGreen(idle.pixel(x, y)))
                    ++spilled;
        EXPECT_EQ(spilled, 0) << "glow over the sidebar at step " << step;
    }
    for (size_t i = 0; i < glows.size(); ++i)
        EXPECT_GE(scales[i].size(), 3u) << glows[i]->objectName().toStdString();
}

}  // namespace
}  // namespace nimbra::app::test
