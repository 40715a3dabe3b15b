/*
 * Evaluates a looping curve by folding time into a phase and easing between the two keyframes
 * around it.
 */
#include "App/Design/Keyframes.hpp"

#include <cmath>

namespace nimbra::design {

double cyclePhase(double time, double period) {
    return std::fmod(time, period) / period;
}

double smoothstep(double u) {
    return u * u * (3 - 2 * u);
}

double ringKeyframe(double time, double period, std::span<const Keyframe> curve) {
    if (curve.empty()) return 0;
    // Written as a negation so that NaN also gets the first value.
    if (!(time > 0)) return curve.front().value;
    const double phase = cyclePhase(time, period);
    if (curve.front().phase >= phase) return curve.front().value;
    for (size_t i = 1; i < curve.size(); ++i) {
        if (curve[i].phase < phase) continue;
        const Keyframe& from = curve[i - 1];
        const Keyframe& to = curve[i];
        // For buttonScale at phase 0.035, u is 0.5 and the value 0.9875.
        const double u = (phase - from.phase) / (to.phase - from.phase);
        return from.value + (to.value - from.value) * smoothstep(u);
    }
    return curve.back().value;
}

}  // namespace nimbra::design
