#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/SplitTunnel.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/VPN/Connection.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {
class Localization;
}

namespace nimbra::app {

// The home screen's connect control and status, as plain functions of one moment of the
// connection and the screen's own two flags. The view model and QML only carry them out.

// A colour of the theme by the name of its property ("tint", "error", …; "transparent" for
// none), at an opacity.
struct Tone {
    std::string_view role;
    double opacity = 1;
    bool operator==(const Tone&) const = default;
};

struct Stroke {
    Tone tone;
    double width = 1;
    bool operator==(const Stroke&) const = default;
};

struct Shadow {
    Tone tone;
    double radius = 0;
    bool operator==(const Shadow&) const = default;
};

// What the connect control is drawn from.
struct HomeState {
    vpn::Connection::State state = vpn::Connection::State::Disconnected;
    bool switching = false;
    bool recovering = false;
    bool heldBySubscription = false;
    // The state object is still checking a fresh tunnel.
    bool verifying = false;
    // The first 2 s of a connect attempt, while the ring fills.
    bool fillHold = false;
    // A refused tap, for half a second.
    bool denied = false;
};

namespace home {

using State = vpn::Connection::State;

inline constexpr core::Clock::Duration fillHoldTime = std::chrono::seconds(2);
inline constexpr core::Clock::Duration deniedTime = std::chrono::milliseconds(500);
inline constexpr core::Clock::Duration competingCheckPeriod = std::chrono::seconds(60);
inline constexpr core::Clock::Duration elapsedTick = std::chrono::seconds(1);
// The connected effects' cycle and the two wave bands' periods and delays.
inline constexpr double effectsPeriod = 5.4;
inline constexpr double arcDelay = 0.168;
inline constexpr double echoDelay = 0.9;
inline constexpr double echoPeriod = 7.9;

// Connected, not switching, the fill hold over: the effects, elapsed time and address show.
bool detailsVisible(const HomeState& home);
// The effect layers exist (they may still be faded out).
bool effectsMounted(const HomeState& home);
bool verifyingTunnel(const HomeState& home);
// Blinking dots beside the status text.
bool showsDots(const HomeState& home);

std::string_view statusKey(const HomeState& home);
// The status as drawn: while the blinking dots run they are the ellipsis, so a trailing "…" (or
// "...") of the text is dropped; without them the text stays whole.
std::string statusLine(std::string text, bool dots);
Tone statusColor(const HomeState& home);
Tone ringColor(const HomeState& home);
Stroke buttonBorder(const HomeState& home);
Shadow errorGlow(const HomeState& home);
Tone iconColor(const HomeState& home);

// The connect button's spoken label: `key`'s text alone, or "a11y_status_action" filled with the
// texts of `key` and `actionKey`.
struct A11yLabel {
    std::string_view key;
    std::string_view actionKey;
    bool operator==(const A11yLabel&) const = default;
};
A11yLabel connectA11y(const HomeState& home);
std::string connectA11yText(const HomeState& home, const data::LocalizationProvider& l10n);

// How the progress arc moves to its new value.
enum class ArcMotion {
    Instant,
    EaseIn,   // stopping: empties over 0.6 s
    Fill,     // a connect attempt: the curve (0.4, 0), (0.2, 1) over 2 s
    EaseOut,  // any other state: 0.5 s
};
struct ArcAnimation {
    ArcMotion motion = ArcMotion::Instant;
    int ms = 0;
    bool operator==(const ArcAnimation&) const = default;
};
// Full while connected or connecting, else empty.
double arcTarget(State state);
// For a change of state outside a server switch.
ArcAnimation arcAnimationFor(State state);
inline constexpr ArcAnimation instantArc{ArcMotion::Instant, 0};
inline constexpr ArcAnimation fillArc{ArcMotion::Fill, 2000};

// What a tap on the connect button does.
enum class Tap { Disconnect, Deny, Connect, Nothing };
// `gated`: a subscription gate is set or the trial's traffic is used up.
Tap tapOutcome(bool isActive, bool gated, State state);

// One frame of the connect control, `elapsed` seconds after the connected effects started.
struct RingFrame {
    double elapsed = 0;
    double buttonScale = 1;
    double arcOpacity = 1;
    double arcScale = 1;
    double glowAlpha = 0;
    double glowSpread = 0;
    // The inputs of the aura and of the two wave bands.
    double auraElapsed = 0;
    double waveElapsed = 0;
    double echoElapsed = 0;
    // Target opacities of the layers; QML fades between them.
    double effectsOpacity = 0;
    double idleGlowOpacity = 0;
    double breathingGlowOpacity = 0;
    double arcLayerOpacity = 1;
    bool effectsMounted = false;
    bool spinning = false;
};
RingFrame ringFrame(double elapsed, const HomeState& home);

// The server capsule: the selected server, or the automatic choice when none is selected or the
// selection is not in the list.
struct Capsule {
    bool automatic = true;
    std::string title;
    std::string subtitle;
    std::string country;
    std::string flagUrl;
    std::string a11yLabel;
    bool operator==(const Capsule&) const = default;
};
Capsule capsule(const std::optional<std::string>& selectedId,
                const std::optional<data::SubscriptionResponse>& subscription,
                const data::LocalizationProvider& l10n);

// The split-tunnel badge: shown while split tunnelling is on with at least one application.
struct SplitBadge {
    bool shown = false;
    std::string label;
    std::string a11yLabel;
    std::string tooltip;
    bool operator==(const SplitBadge&) const = default;
};
SplitBadge splitBadge(const data::SplitTunnel& split, const data::Localization& l10n);

// The exit address line: "IP: " and the address, or an em dash while it is unknown.
struct AddressLine {
    std::string text;
    std::string a11yLabel;
    bool operator==(const AddressLine&) const = default;
};
AddressLine addressLine(const std::optional<std::string>& address,
                        const data::LocalizationProvider& l10n);

// The localized text of `key` filled with `arguments`; the English text when the translation
// does not take them.
std::string formatted(const data::LocalizationProvider& l10n, std::string_view key,
                      const std::vector<data::FormatArgument>& arguments);

}  // namespace home

}  // namespace nimbra::app
