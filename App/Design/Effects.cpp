#include "App/Design/Effects.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include "App/Design/Theme.hpp"

namespace nimbra::design {

QGradientStops RadialGlow::gradientStops() const {
    QGradientStops out;
    out.reserve(stopCount);
    for (const GlowStop& stop : activeStops())
        out.append({stop.location, withOpacity(stop.color, stop.opacity)});
    return out;
}

double RadialGlow::reach() const {
    const auto active = activeStops();
    const auto lastShown = std::find_if(active.rbegin(), active.rend(),
                                        [](const GlowStop& stop) { return stop.opacity > 0; });
    if (lastShown == active.rend() || radius <= 0) return 0;
    if (lastShown == active.rbegin()) return radius;
    return std::prev(lastShown)->location * radius;
}

QColor hueRotated(double r, double g, double b, double degrees) {
    const QColor rgb = QColor::fromRgbF(float(r), float(g), float(b));
    float h = 0, s = 0, v = 0;
    rgb.getHsvF(&h, &s, &v);
    if (h < 0) h = 0;  // achromatic
    double hue = degrees / 360.0 + h;
    hue -= std::floor(hue);
    return QColor::fromHsvF(float(hue), s, v);
}

AuraBreath auraBreath(double elapsed) {
    const double t = elapsed > 0 ? cyclePhase(elapsed, kAuraCycle) : 0;
    const double w = t < 0.5 ? 2 * t : 2 * (1 - t);
    const double e = smoothstep(w);
    const double k = 0.45 * e + 0.45;
    AuraBreath aura;
    aura.strength = k;
    aura.glow.radius = (0.18 * e + 0.9) * 531.25632;
    aura.glow.stops = {{{Palette::tint, 0.3 * k, 0},
                        {Palette::gradientStart, 0.16 * k, 0.34},
                        {Palette::gradientEnd, 0.06 * k, 0.56},
                        {Qt::transparent, 0, 0.72},
                        {}}};
    aura.glow.stopCount = 4;
    return aura;
}

RadialGlow auraLook() {
    RadialGlow look = auraBreath(kAuraCycle / 2).glow;
    for (GlowStop& stop : look.stops) stop.opacity /= auraBreath(kAuraCycle / 2).strength;
    return look;
}

double waveEnvelope(double elapsed, double phase, bool echo) {
    if (!(elapsed > 0)) return 0;
    const double p = phase;
    if (p < 0.32) return echo ? 0.22 - 0.1 * (p / 0.32) : 0.9 - 0.48 * (p / 0.32);
    if (p < 0.58) {
        const double u = (p - 0.32) / 0.26;
        return echo ? 0.12 - 0.07 * u : 0.42 - 0.26 * u;
    }
    if (p < 0.78) return (echo ? 0.05 : 0.16) * (1 - (p - 0.58) / 0.2);
    return 0;
}

WaveBandFrame waveBand(double elapsed, double period, bool echo) {
    WaveBandFrame band;
    const double p = elapsed > 0 ? cyclePhase(elapsed, period) : 0;
    band.phase = p;
    band.envelope = waveEnvelope(elapsed, p, echo);
    band.hueTurn = std::min(p / 0.78, 1.0) * 92;
    if (!band.drawn()) return band;

    const double grown = 1 - std::pow(1 - p, 3);
    band.glow = waveGlow((0.78 + 4.02 * grown) * 145.152, band.envelope, band.hueTurn, echo);
    return band;
}

RadialGlow waveGlow(double radius, double envelope, double hueTurn, bool echo) {
    const double a = envelope;
    RadialGlow glow;
    glow.radius = radius;
    const QColor c1 = hueRotated(179 / 255.0, 230 / 255.0, 60 / 255.0, hueTurn);
    const QColor c2 = hueRotated(203 / 255.0, 243 / 255.0, 104 / 255.0, hueTurn);
    if (echo) {
        glow.stops = {{{c1, 0, 0.92}, {c1, 0.35 * a, 0.965}, {c2, 0.8 * a, 0.985}, {c1, 0, 1}, {}}};
        glow.stopCount = 4;
    } else {
        glow.stops = {
            {{c1, 0, 0.84}, {c1, 0.5 * a, 0.92}, {c2, a, 0.97}, {c1, 0.7 * a, 0.995}, {c1, 0, 1}}};
        glow.stopCount = 5;
    }
    return glow;
}

RadialGlow buttonLook() {
    return buttonGlow(1, 1);
}

RadialGlow buttonGlow(double alpha, double spread) {
    constexpr double flat = 101.088;
    const double s = spread * 51.84;
    RadialGlow glow;
    glow.radius = 108.864 + s;
    const double r = glow.radius;
    glow.stops = {{{Palette::tint, 0.5 * alpha, 0},
                   {Palette::tint, 0.5 * alpha, flat / r},
                   {Palette::tint, 0.26 * alpha, (0.35 * s + flat) / r},
                   {Palette::tint, 0.1 * alpha, (0.7 * s + flat) / r},
                   {Qt::transparent, 0, 1}}};
    glow.stopCount = 5;
    return glow;
}

double spinTurn(double seconds) {
    return cyclePhase(seconds, kSpinPeriod);
}

double shakeOffset(double shakes) {
    return 5 * std::sin(shakes * std::numbers::pi * 4);
}

}  // namespace nimbra::design
