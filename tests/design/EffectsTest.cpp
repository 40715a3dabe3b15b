/*
 * Pins down the numbers of the animated effects: hue turns, the breathing aura, the expanding wave
 * bands, the button glow, the shake, the spinner and the keyframe curves. Each effect is called as
 * a function of elapsed time or progress, so the tests pass in chosen moments and need no clock or
 * drawing. The glow functions yield a radius and a list of stops, and reach() then tells how far
 * out that list is visible. Expected values are worked out by hand from the same periods and radii
 * the effects use.
 */
#include "App/Design/Effects.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "App/Design/Theme.hpp"

namespace nimbra::design {
namespace {

// Tolerance for plain double arithmetic. Values read back from a QColor need a looser one, because
// it stores its channels with less precision.
constexpr double kEps = 1e-9;

TEST(EffectsTest, HueRotationKeepsSaturationAndBrightnessAndWraps) {
    const double r = 179 / 255.0, g = 230 / 255.0, b = 60 / 255.0;
    const QColor same = QColor::fromRgbF(float(r), float(g), float(b));
    struct Case {
        double degrees;
        double hueShift;  // in turns
    };
    const Case cases[] = {{0, 0}, {360, 0}, {-90, -0.25}, {46, 46 / 360.0}, {720 + 92, 92 / 360.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        const QColor turned = hueRotated(r, g, b, c.degrees);
        double expected = same.hsvHueF() + c.hueShift;
        // Taking off the floor brings the hue back into 0 to 1 turn. The base colour's hue is 78
        // degrees, so a turn of 720 + 92 expects 170 degrees, the two whole turns dropping out.
        expected -= std::floor(expected);
        EXPECT_NEAR(turned.hsvHueF(), expected, 1e-4);
        EXPECT_NEAR(turned.hsvSaturationF(), same.hsvSaturationF(), 1e-4);
        EXPECT_NEAR(turned.valueF(), same.valueF(), 1e-4);
        EXPECT_EQ(turned.alphaF(), 1.0f);
    }
    // -90 from a hue of about 0.22 lands near 0.97: wrapped back into range, not negative.
    EXPECT_GT(hueRotated(r, g, b, -90).hsvHueF(), 0.9);
    // rgb() compares 8-bit channels, which hides the tiny rounding of a trip through HSV.
    EXPECT_EQ(hueRotated(r, g, b, 360).rgb(), same.rgb());
}

TEST(EffectsTest, HueRotationOfAGreyStaysGrey) {
    // A grey has no hue to compare, so the channels are checked instead: the turn must not tint
    // it.
    const QColor grey = hueRotated(0.5, 0.5, 0.5, 120);
    EXPECT_NEAR(grey.redF(), 0.5, 1e-3);
    EXPECT_NEAR(grey.greenF(), 0.5, 1e-3);
    EXPECT_NEAR(grey.blueF(), 0.5, 1e-3);
}

TEST(EffectsTest, AuraBreathesBetweenItsQuietAndFullHalo) {
    struct Case {
        double elapsed;
        double k;
        double radius;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One breath lasts 5.4 s: quiet at 0, full at 2.7, quiet again at 5.4. Negative and NaN times
    // count as 0. At 1.35 s both values sit midway, for example 0.45 + 0.5 * 0.45 = 0.675.
    const Case cases[] = {
        {0, 0.45, 478.130688},      {-3, 0.45, 478.130688},  {nan, 0.45, 478.130688},
        {2.7, 0.9, 573.7568256},    {5.4, 0.45, 478.130688}, {5.4 + 2.7, 0.9, 573.7568256},
        {1.35, 0.675, 525.9437568},  // a quarter in: w = 0.5, e = 0.5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        const AuraBreath aura = auraBreath(c.elapsed);
        EXPECT_NEAR(aura.strength, c.k, kEps);
        EXPECT_NEAR(aura.glow.radius, c.radius, 1e-6);
    }
    const AuraBreath full = auraBreath(2.7);
    ASSERT_EQ(full.glow.stopCount, 4);
    const auto& s = full.glow.stops;
    EXPECT_EQ(s[0].color, Palette::tint);
    EXPECT_NEAR(s[0].opacity, 0.27, kEps);
    EXPECT_EQ(s[1].color, Palette::gradientStart);
    EXPECT_NEAR(s[1].opacity, 0.144, kEps);
    EXPECT_DOUBLE_EQ(s[1].location, 0.34);
    EXPECT_EQ(s[2].color, Palette::gradientEnd);
    EXPECT_NEAR(s[2].opacity, 0.054, kEps);
    EXPECT_DOUBLE_EQ(s[2].location, 0.56);
    EXPECT_EQ(s[3].opacity, 0);
    EXPECT_DOUBLE_EQ(s[3].location, 0.72);
}

TEST(EffectsTest, WaveEnvelopeFollowsItsPiecesAndEndsAt078) {
    struct Case {
        double phase;
        double plain;
        double echo;
    };
    // The envelope is linear between the phases 0, 0.32, 0.58 and 0.78, and zero after that. The
    // rows between those phases are midpoints: at 0.16 the plain wave is (0.9 + 0.42) / 2 = 0.66
    // and the echo (0.22 + 0.12) / 2 = 0.17.
    const Case cases[] = {
        {0, 0.9, 0.22},     {0.16, 0.66, 0.17},  {0.32, 0.42, 0.12}, {0.45, 0.29, 0.085},
        {0.58, 0.16, 0.05}, {0.68, 0.08, 0.025}, {0.78, 0, 0},       {0.9, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        EXPECT_NEAR(waveEnvelope(1, c.phase, false), c.plain, kEps);
        EXPECT_NEAR(waveEnvelope(1, c.phase, true), c.echo, kEps);
    }
    // A first argument of zero or less gives 0, whatever the phase would have allowed.
    EXPECT_EQ(waveEnvelope(0, 0, false), 0);
    EXPECT_EQ(waveEnvelope(-1, 0.2, true), 0);
}

TEST(EffectsTest, WaveBandAtAWholePeriodIsItsSmallestBrightestRing) {
    // Phase 0 is sampled at a whole period because an elapsed time of exactly 0 counts as not
    // started and draws nothing.
    const WaveBandFrame band = waveBand(2 * 5.4, 5.4, false);
    EXPECT_NEAR(band.phase, 0, 1e-12);
    EXPECT_NEAR(band.envelope, 0.9, 1e-9);
    EXPECT_TRUE(band.drawn());
    // 0.78 * 145.152, the radius from which the band grows.
    EXPECT_NEAR(band.glow.radius, 113.21856, 1e-6);
    EXPECT_NEAR(band.hueTurn, 0, 1e-9);

    ASSERT_EQ(band.glow.stopCount, 5);
    const double locations[] = {0.84, 0.92, 0.97, 0.995, 1};
    // The envelope of 0.9 scales the stops: 0.45 is half of it, 0.63 is seven tenths, and both
    // ends are clear.
    const double opacities[] = {0, 0.45, 0.9, 0.63, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(band.glow.stops[i].location, locations[i]) << i;
        EXPECT_NEAR(band.glow.stops[i].opacity, opacities[i], 1e-9) << i;
    }
    // No hue turn: the two yellow-greens as they are.
    EXPECT_EQ(band.glow.stops[1].color.rgb(), QColor(179, 230, 60).rgb());
    EXPECT_EQ(band.glow.stops[2].color.rgb(), QColor(203, 243, 104).rgb());

    const WaveBandFrame echo = waveBand(7.9, 7.9, true);
    ASSERT_EQ(echo.glow.stopCount, 4);
    EXPECT_NEAR(echo.envelope, 0.22, 1e-9);
    EXPECT_DOUBLE_EQ(echo.glow.stops[2].location, 0.985);
    EXPECT_NEAR(echo.glow.stops[2].opacity, 0.176, 1e-9);
}

TEST(EffectsTest, WaveBandDrawsNothingBeforeItStartsOrLateInItsPeriod) {
    struct Case {
        double elapsed;
        double period;
    };
    // The first three have not started yet; the others are at phases 0.78, 0.9 and 0.99, where the
    // envelope has run out. The last one shows that the silence returns in the second period.
    const Case cases[] = {{0, 5.4},          {-0.168, 5.4},    {-0.9, 7.9},
                          {0.78 * 5.4, 5.4}, {0.9 * 5.4, 5.4}, {5.4 + 0.99 * 5.4, 5.4}};
    for (bool echo : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.elapsed << " echo " << echo);
            const WaveBandFrame band = waveBand(c.elapsed, c.period, echo);
            EXPECT_FALSE(band.drawn());
            EXPECT_EQ(band.glow.radius, 0);
            EXPECT_EQ(band.glow.stopCount, 0);
        }
    }
    // Just before the threshold the echo is still faintly there; at 0.004 it is gone.
    const double p = 0.58 + 0.2 * (1 - 0.0041 / 0.05);
    EXPECT_TRUE(waveBand(p * 7.9, 7.9, true).drawn());
    // The echo falls from 0.05 to 0 between phases 0.58 and 0.78, so this inverts that line: 0.004
    // is reached at 0.58 + 0.2 * 0.92 = 0.764. The extra 1e-9 s puts the sample just past the
    // threshold, so rounding cannot leave it on the drawn side.
    const double gone = 0.58 + 0.2 * (1 - 0.004 / 0.05);
    EXPECT_FALSE(waveBand(gone * 7.9 + 1e-9, 7.9, true).drawn());
}

TEST(EffectsTest, WaveBandTurnsItsHueUpTo92Degrees) {
    struct Case {
        double phase;
        double degrees;
    };
    // The turn grows in proportion to phase and stops at 0.78: 92 * 0.39 / 0.78 = 46. At 0.9 it is
    // still reported as 92, though the band is no longer drawn.
    const Case cases[] = {{0.0, 0}, {0.39, 46}, {0.78, 92}, {0.9, 92}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        EXPECT_NEAR(waveBand(5.4 + c.phase * 5.4, 5.4, false).hueTurn, c.degrees, 1e-9);
    }
    const WaveBandFrame mid = waveBand(0.39 * 5.4, 5.4, false);
    EXPECT_EQ(mid.glow.stops[1].color.rgb(),
              hueRotated(179 / 255.0, 230 / 255.0, 60 / 255.0, 46).rgb());
    // Grows with an ease-out: at 0.39, 1 - 0.61^3 of the way from 0.78 to 4.8 radii.
    EXPECT_NEAR(mid.glow.radius, (0.78 + 4.02 * (1 - std::pow(0.61, 3))) * 145.152, 1e-9);
}

TEST(EffectsTest, ButtonGlowIsFlatToItsEdgeThenFades) {
    // With no spread the three middle stops fall on the same spot, about 0.929 of the radius, so
    // the opacity drops there in one step instead of fading gradually.
    const RadialGlow tight = buttonGlow(0.3, 0);
    EXPECT_DOUBLE_EQ(tight.radius, 108.864);
    ASSERT_EQ(tight.stopCount, 5);
    for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(tight.stops[i].location, 101.088 / 108.864) << i;
    EXPECT_NEAR(tight.stops[0].opacity, 0.15, kEps);
    EXPECT_NEAR(tight.stops[2].opacity, 0.078, kEps);
    EXPECT_NEAR(tight.stops[3].opacity, 0.03, kEps);
    EXPECT_EQ(tight.stops[4].opacity, 0);
    EXPECT_EQ(tight.stops[4].location, 1);

    const RadialGlow wide = buttonGlow(0.55, 1.65);
    // s is the extra width in length units: 1.65 * 51.84 = 85.536, giving a radius of 194.4. The
    // middle stops move out by 0.35 and 0.7 of it.
    const double s = 1.65 * 51.84;
    EXPECT_NEAR(wide.radius, 108.864 + s, kEps);
    EXPECT_NEAR(wide.stops[2].location * wide.radius, 101.088 + 0.35 * s, 1e-9);
    EXPECT_NEAR(wide.stops[3].location * wide.radius, 101.088 + 0.7 * s, 1e-9);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(wide.stops[i].color, Palette::tint) << i;

    // The painter's stops carry the opacity in the colour's alpha; 0.275 is half of the 0.55
    // passed in.
    const QGradientStops stops = wide.gradientStops();
    ASSERT_EQ(stops.size(), 5);
    EXPECT_NEAR(stops[0].second.alphaF(), 0.275, 1e-3);
    EXPECT_EQ(stops[4].second.alpha(), 0);
}

// What a frame must hold around the centre so that no glow ends in a hard edge.
TEST(EffectsTest, EachGlowReachesToWhereItsLastVisibleStopEnds) {
    const AuraBreath aura = auraBreath(1.2);
    // The last visible stop is at 0.56, but it fades out only at the clear stop at 0.72, so the
    // reach is measured to there.
    EXPECT_NEAR(aura.glow.reach(), 0.72 * aura.glow.radius, 1e-9);
    const RadialGlow glow = buttonGlow(0.55, 1.65);
    EXPECT_DOUBLE_EQ(glow.reach(), glow.radius);
    const WaveBandFrame band = waveBand(1.2, 5.4, false);
    ASSERT_TRUE(band.drawn());
    EXPECT_DOUBLE_EQ(band.glow.reach(), band.glow.radius);
    // Nothing visible, nothing reached.
    EXPECT_EQ(waveBand(0, 5.4, true).glow.reach(), 0);
    EXPECT_EQ(buttonGlow(0, 1).reach(), 0);
    // All of these outreach the control's 290.304 frame.
    EXPECT_GT(aura.glow.reach(), 290.304 / 2);
    EXPECT_GT(glow.reach(), 290.304 / 2);
}

TEST(EffectsTest, ShakeRestsAtItsEndsAndSwingsFiveBetween) {
    // The ends of a swing must be at rest or the control would jump when the shake starts or
    // stops. One swing to each side takes half a unit, so two fit in each unit.
    for (double shakes : {0.0, 0.5, 1.0, 1.5, 2.0}) EXPECT_NEAR(shakeOffset(shakes), 0, 1e-12);
    EXPECT_NEAR(shakeOffset(0.125), 5, 1e-12);
    EXPECT_NEAR(shakeOffset(0.375), -5, 1e-12);
    EXPECT_NEAR(shakeOffset(1.875), -5, 1e-12);
}

TEST(EffectsTest, SpinnerTurnsOncePerPeriod) {
    EXPECT_NEAR(spinTurn(0), 0, kEps);
    EXPECT_NEAR(spinTurn(0.45), 0.5, kEps);
    // Three whole turns of 0.9 s drop out, leaving 0.225 / 0.9 = 0.25.
    EXPECT_NEAR(spinTurn(0.9 * 3 + 0.225), 0.25, 1e-9);
}

TEST(EffectsTest, KeyframesSmoothBetweenNeighboursAndRepeatEachCycle) {
    struct Case {
        const char* name;
        const KeyframeCurve* curve;
        double time;
        double value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Times are fractions of the cycle; negative and NaN times give the value at the start.
    // Between two keys the blend is a smoothstep: a quarter of the way in it is 0.25 * 0.25 * (3 -
    // 0.5) = 0.15625, so arcScale has covered that share of its 0.07 rise.
    const Case cases[] = {
        {"start", &curves::buttonScale, 0, 1},
        {"negative", &curves::arcOpacity, -0.168, 0.55},
        {"not a number", &curves::arcScale, nan, 0.98},
        {"whole cycle", &curves::glowSpread, 2 * kAuraCycle, 1},
        {"half-way between", &curves::buttonScale, 0.155 * kAuraCycle, 0.9915},
        {"on a key", &curves::glowSpread, 0.24 * kAuraCycle, 1.65},
        {"plateau", &curves::glowAlpha, 0.15 * kAuraCycle, 0.55},
        {"next cycle", &curves::buttonScale, kAuraCycle + 0.155 * kAuraCycle, 0.9915},
        {"quarter of a span", &curves::arcScale, (0.03 + 0.19 / 4) * kAuraCycle,
         0.965 + 0.07 * 0.15625},
        {"last span", &curves::arcOpacity, 0.8 * kAuraCycle, 0.55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ringKeyframe(c.time, kAuraCycle, *c.curve), c.value, 1e-9);
    }
}

TEST(EffectsTest, KeyframesOfOddCurves) {
    // An empty curve has no value to hold, so it yields 0.
    EXPECT_EQ(ringKeyframe(1, 5.4, {}), 0);
    // A curve that starts late holds its first value until then, and ends on its last.
    const Keyframe late[] = {{0.5, 2}, {0.75, 4}};
    EXPECT_EQ(ringKeyframe(0.25 * 4, 4, late), 2);
    EXPECT_NEAR(ringKeyframe(0.625 * 4, 4, late), 3, 1e-12);
    EXPECT_EQ(ringKeyframe(0.9 * 4, 4, late), 4);
}

}  // namespace
}  // namespace nimbra::design
