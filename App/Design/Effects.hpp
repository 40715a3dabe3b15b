#pragma once

#include <array>
#include <span>

#include <QColor>
#include <QGradientStops>

#include "App/Design/Keyframes.hpp"

namespace nimbra::design {

// The connect button's light effects, spinner, shake, press and the home ring's breathing
// curves, as plain numbers. The QML items only draw what these say.

// One colour stop of a radial glow: `location` 0 at the centre, 1 at the glow's radius.
struct GlowStop {
    QColor color;  // opaque; `opacity` says how much of it shows
    double opacity = 0;
    double location = 0;
};

// A circle of radius `radius` filled with a radial gradient from its centre; at most five stops.
struct RadialGlow {
    double radius = 0;
    std::array<GlowStop, 5> stops{};
    int stopCount = 0;

    std::span<const GlowStop> activeStops() const { return {stops.data(), size_t(stopCount)}; }
    QGradientStops gradientStops() const;
    // How far from the centre anything shows: where the stop after the last visible one sits
    // (the radius when the last stop is visible); 0 for a glow that shows nothing.
    double reach() const;
};

// The colour (r, g, b in 0…1) with its hue turned by `degrees`, saturation and brightness kept;
// an achromatic colour counts as hue 0.
QColor hueRotated(double r, double g, double b, double degrees);

// The slow halo behind everything: breathes once per 5.4 s.
inline constexpr double kAuraCycle = 5.4;
struct AuraBreath {
    double strength = 0;  // k, 0.45 to 0.9
    RadialGlow glow;
};
AuraBreath auraBreath(double elapsed);
// The aura as drawn once: at its widest and at full strength; each frame is it scaled to
// `auraBreath().glow.radius` at opacity `strength`.
RadialGlow auraLook();

// A ring of light that expands and fades once per `period`; `echo` is the fainter, thinner one.
struct WaveBandFrame {
    double phase = 0;
    double envelope = 0;
    double hueTurn = 0;  // degrees
    RadialGlow glow;
    // Below this the band is not drawn and takes no space.
    bool drawn() const { return envelope > 0.004; }
};
double waveEnvelope(double elapsed, double phase, bool echo);
WaveBandFrame waveBand(double elapsed, double period, bool echo);
// A band of `radius` at `envelope`, its colours turned by `hueTurn` degrees.
RadialGlow waveGlow(double radius, double envelope, double hueTurn, bool echo);
// The band is drawn once at these hue turns and crossed from one to the next as it turns.
inline constexpr std::array<double, 3> kWaveLookTurns{0, 46, 92};
inline constexpr double kWaveLookRadius = 256;

// The glow right around the button: flat out to 101.088, fading over 0.7 × spread × 51.84.
RadialGlow buttonGlow(double alpha, double spread);
// Drawn once at spread 1 and full alpha; scaled to the radius of each spread and faded by alpha
// (the flat part it scales lies under the button).
RadialGlow buttonLook();

// The spinner shown while the server is switched: one turn per 0.9 s, an arc of this share of
// the circle, from the top, clockwise.
inline constexpr double kSpinPeriod = 0.9;
inline constexpr double kSpinArcTrim = 0.22257551669316375;
inline constexpr double kSpinLineWidth = 3.888;
// The share of a turn done `seconds` into the spin, 0 up to below 1.
double spinTurn(double seconds);

// Sideways offset of a refused button; `shakes` 0 → 2 is four swings ending at rest.
double shakeOffset(double shakes);

// The connect button's press: scaled about its centre, animated with an ease-out.
inline constexpr double kPressedScale = 0.96;
inline constexpr int kPressMs = 150;

// Three dots pulsing between dim and full opacity, each a little behind the previous.
inline constexpr double kDotSize = 4;
inline constexpr double kDotSpacing = 3;
inline constexpr double kDotDimOpacity = 0.25;
inline constexpr int kDotPulseMs = 600;
inline constexpr int kDotStaggerMs = 150;

}  // namespace nimbra::design
