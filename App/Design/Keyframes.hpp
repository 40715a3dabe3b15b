#pragma once

#include <array>
#include <span>

namespace nimbra::design {

// The home ring's breathing: plain numbers with no Qt, so the home screen's rules read them
// without the drawing side.

// The share of a cycle `time` is into, 0 up to below 1.
double cyclePhase(double time, double period);
// 0 at 0, 1 at 1, flat at both ends.
double smoothstep(double u);

// A breathing curve: (phase, value) pairs with phases 0 to 1, smoothed between neighbours.
struct Keyframe {
    double phase;
    double value;
};
using KeyframeCurve = std::array<Keyframe, 5>;

// The value of `curve` at `time` seconds into a cycle of `period` seconds.
double ringKeyframe(double time, double period, std::span<const Keyframe> curve);

// The home ring's curves over one cycle of kAuraCycle seconds.
namespace curves {
inline constexpr KeyframeCurve buttonScale{
    {{0, 1}, {0.07, 0.975}, {0.24, 1.008}, {0.52, 1}, {1, 1}}};
inline constexpr KeyframeCurve arcOpacity{
    {{0, 0.55}, {0.03, 1}, {0.22, 0.72}, {0.6, 0.55}, {1, 0.55}}};
inline constexpr KeyframeCurve arcScale{
    {{0, 0.98}, {0.03, 0.965}, {0.22, 1.035}, {0.6, 0.98}, {1, 0.98}}};
inline constexpr KeyframeCurve glowAlpha{
    {{0, 0.4}, {0.07, 0.55}, {0.24, 0.55}, {0.52, 0.4}, {1, 0.4}}};
inline constexpr KeyframeCurve glowSpread{{{0, 1}, {0.07, 0.75}, {0.24, 1.65}, {0.52, 1}, {1, 1}}};
}  // namespace curves

}  // namespace nimbra::design
