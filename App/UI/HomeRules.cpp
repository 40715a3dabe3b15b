/*
 * Turns a snapshot of the home screen's state into what is drawn and spoken: status text, colours,
 * borders, ring animation, the result of a tap, the server capsule, the split tunnelling badge and
 * the address line. The functions keep nothing between calls and work from their arguments.
 * Several flags can be set at once, so the order of the tests decides which one shows, and moving
 * a line changes the result. The small predicates at the top are shared by the later functions,
 * which keeps text, dots and animation in step.
 */
#include "App/UI/HomeRules.hpp"

#include "App/Data/Localization.hpp"
#include "App/Design/Keyframes.hpp"

namespace nimbra::app::home {

namespace {

constexpr Tone tint{"tint"};
constexpr Tone error{"error"};
constexpr Tone warning{"warning"};
constexpr Tone border{"border"};
constexpr Tone clear{"transparent", 0};

// Disconnecting is left out on purpose of the callers' tests: those that want to treat it like an
// active state add it themselves, as iconColor does.
bool connectedOrConnecting(State state) {
    return state == State::Connected || state == State::Connecting;
}

}  // namespace

// True for a settled connection. A server switch or the fill hold keeps the details hidden even
// when the state is already Connected.
bool detailsVisible(const HomeState& home) {
    return home.state == State::Connected && !home.switching && !home.fillHold;
}

// Wider than detailsVisible, so the effects exist before and after they can be seen: while
// Connecting, ringFrame reports them mounted with an opacity of 0.
bool effectsMounted(const HomeState& home) {
    return home.state == State::Connected || home.state == State::Connecting ||
           home.state == State::Disconnecting || home.switching;
}

// The fill hold goes first: until it ends, the screen still reads as connecting, and verifying
// shows after it.
bool verifyingTunnel(const HomeState& home) {
    return home.verifying && home.state == State::Connected && !home.fillHold;
}

bool showsDots(const HomeState& home) {
    return home.state == State::Connecting || home.state == State::Disconnecting ||
           home.switching || verifyingTunnel(home) || home.fillHold;
}

// The first match wins. With Connected, verifying and fillHold all set, the text is
// "status_connecting"; once fillHold clears it becomes "status_verifying", and then
// "status_connected".
std::string_view statusKey(const HomeState& home) {
    if (home.heldBySubscription) return "status_kill_switch_holding";
    if (home.switching) return "status_switching";
    if (home.recovering) return "status_recovering";
    if (home.fillHold && home.state == State::Connected) return "status_connecting";
    if (verifyingTunnel(home)) return "status_verifying";
    switch (home.state) {
        case State::Connected:
            return "status_connected";
        case State::Failed:
            return "status_failed";
        case State::Connecting:
            return "status_connecting";
        case State::Disconnecting:
            return "status_disconnecting";
        case State::Disconnected:
            break;
    }
    return "status_disconnected";
}

// With dots on, the text loses its own ellipsis so that it does not stand beside the dots:
// "Connecting…" and "Connecting ..." both become "Connecting". One ending is removed at most, then
// the trailing spaces. Without dots the text is returned untouched.
std::string statusLine(std::string text, bool dots) {
    if (!dots) return text;
    for (const std::string_view ellipsis : {std::string_view("\u2026"), std::string_view("...")}) {
        if (text.ends_with(ellipsis)) {
            // Sizes count bytes, so this removes the whole ellipsis character, which takes several
            // bytes in UTF-8.
            text.resize(text.size() - ellipsis.size());
            break;
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The three warning flags outrank the state, so a Connected tunnel that is recovering is not drawn
// in the tint. Disconnecting falls through to the secondary tone.
Tone statusColor(const HomeState& home) {
    if (home.switching || home.recovering || home.heldBySubscription) return warning;
    if (connectedOrConnecting(home.state)) return tint;
    if (home.state == State::Failed) return error;
    return Tone{"secondary"};
}

Tone ringColor(const HomeState& home) {
    return home.state == State::Failed ? error : tint;
}

// A denied tap outranks everything and gets the thicker stroke. Failed is tested before switching
// here, while iconColor tests switching first.
Stroke buttonBorder(const HomeState& home) {
    if (home.denied) return {error, 1.5};
    if (home.state == State::Failed) return {error, 1};
    if (home.switching) return {border, 1};
    if (home.state == State::Disconnecting) return {Tone{"tint", 0.6}, 1};
    if (connectedOrConnecting(home.state)) return {tint, 1};
    return {border, 1};
}

// Denied comes first, so a refused tap in the Failed state gives 0.5 and 16, not 0.28 and 22.
Shadow errorGlow(const HomeState& home) {
    if (home.denied) return {Tone{"error", 0.5}, 16};
    if (home.state == State::Failed) return {Tone{"error", 0.28}, 22};
    return {clear, 0};
}

Tone iconColor(const HomeState& home) {
    if (home.denied) return error;
    if (home.switching) return warning;
    if (connectedOrConnecting(home.state) || home.state == State::Disconnecting) return tint;
    if (home.state == State::Failed) return error;
    return Tone{"light"};
}

// Follows the order of statusKey from switching onwards, so the spoken status matches the written
// one. An empty action key makes connectA11yText speak the status alone.
A11yLabel connectA11y(const HomeState& home) {
    if (home.switching) return {"status_switching", "a11y_action_disconnect"};
    if (home.recovering) return {"status_recovering", "a11y_action_disconnect"};
    if (home.fillHold && home.state == State::Connected)
        return {"status_connecting", "a11y_action_cancel"};
    if (verifyingTunnel(home)) return {"status_verifying", "a11y_action_cancel"};
    switch (home.state) {
        case State::Connected:
            return {"a11y_connect_on", {}};
        case State::Connecting:
            return {"status_connecting", "a11y_action_cancel"};
        case State::Disconnecting:
            return {"status_disconnecting", {}};
        case State::Failed:
        case State::Disconnected:
            break;
    }
    return {"a11y_connect_off", {}};
}

std::string connectA11yText(const HomeState& home, const data::LocalizationProvider& l10n) {
    const auto label = connectA11y(home);
    if (label.actionKey.empty()) return l10n.string(label.key);
    return formatted(l10n, "a11y_status_action",
                     {l10n.string(label.key), l10n.string(label.actionKey)});
}

double arcTarget(State state) {
    return connectedOrConnecting(state) ? 1 : 0;
}

// Goes with arcTarget: Connecting fills the arc towards 1, Disconnecting empties it towards 0 over
// 600, and the other states settle over 500.
ArcAnimation arcAnimationFor(State state) {
    if (state == State::Disconnecting) return {ArcMotion::EaseIn, 600};
    if (state == State::Connecting) return fillArc;
    return {ArcMotion::EaseOut, 500};
}

// Active is tested before gated, so a gated user can still disconnect. An inactive, ungated tap
// during Connecting or Disconnecting does nothing.
Tap tapOutcome(bool isActive, bool gated, State state) {
    if (isActive) return Tap::Disconnect;
    if (gated) return Tap::Deny;
    if (state == State::Disconnected || state == State::Failed) return Tap::Connect;
    return Tap::Nothing;
}

RingFrame ringFrame(double elapsed, const HomeState& home) {
    using design::ringKeyframe;
    namespace curves = design::curves;
    const bool details = detailsVisible(home);
    RingFrame frame;
    frame.elapsed = elapsed;
    // Without the details, these three values keep the defaults of RingFrame, so the button and
    // arc do not pulse.
    if (details) {
        frame.buttonScale = ringKeyframe(elapsed, effectsPeriod, curves::buttonScale);
        frame.arcOpacity = ringKeyframe(elapsed - arcDelay, effectsPeriod, curves::arcOpacity);
        frame.arcScale = ringKeyframe(elapsed - arcDelay, effectsPeriod, curves::arcScale);
    }
    frame.glowAlpha = ringKeyframe(elapsed, effectsPeriod, curves::glowAlpha);
    frame.glowSpread = ringKeyframe(elapsed, effectsPeriod, curves::glowSpread);
    frame.auraElapsed = elapsed;
    // The wave shares the arc's delay and the echo has its own. Both clocks are negative until
    // their delay has passed.
    frame.waveElapsed = elapsed - arcDelay;
    frame.echoElapsed = elapsed - echoDelay;
    frame.effectsMounted = effectsMounted(home);
    frame.effectsOpacity = details ? 1 : 0;
    // The two glows take turns: Connecting gives idle 1 and breathing 0, a settled connection 0
    // and 1. While switching both are 0, the arc layer is hidden and the spinner runs instead.
    frame.idleGlowOpacity = !details && !home.switching ? 1 : 0;
    frame.breathingGlowOpacity = details ? 1 : 0;
    frame.arcLayerOpacity = home.switching ? 0 : 1;
    frame.spinning = home.switching;
    return frame;
}

Capsule capsule(const std::optional<std::string>& selectedId,
                const std::optional<data::SubscriptionResponse>& subscription,
                const data::LocalizationProvider& l10n) {
    Capsule out;
    // Points into the caller's subscription, so it must not be kept beyond this call. It stays
    // null when nothing is selected, no subscription is loaded or the chosen id is no longer
    // listed, and the capsule then shows the automatic choice.
    const data::ServerEntry* current = nullptr;
    if (selectedId && subscription) {
        for (const auto& server : subscription->servers) {
            if (server.id == *selectedId) {
                current = &server;
                break;
            }
        }
    }
    if (current) {
        out.automatic = false;
        out.title = current->displayName(l10n);
        out.subtitle = current->protocolLabel();
        out.country = current->country;
        out.flagUrl = current->flagImageUrl().value_or("");
    } else {
        out.title = l10n.string("server_auto");
        out.subtitle = l10n.string("server_auto_subtitle");
    }
    out.a11yLabel = formatted(l10n, "a11y_server_capsule", {out.title});
    return out;
}

SplitBadge splitBadge(const data::SplitTunnel& split, const data::Localization& l10n) {
    SplitBadge out;
    // Split tunnelling that is enabled with an empty app list shows no badge, and the texts stay
    // empty.
    out.shown = split.enabled && !split.apps.empty();
    if (!out.shown) return out;
    const bool include = split.mode == data::SplitTunnel::Mode::include;
    // The app count picks the plural form: three apps in include mode ask for
    // "split_active_include" with 3.
    out.label = l10n.plural(include ? "split_active_include" : "split_active_exclude",
                            static_cast<std::int64_t>(split.apps.size()));
    out.a11yLabel = l10n.string("split_title") + ": " + out.label;
    out.tooltip = l10n.string("split_choose");
    return out;
}

AddressLine addressLine(const std::optional<std::string>& address,
                        const data::LocalizationProvider& l10n) {
    // A missing address shows a dash and is spoken as pending, so the line keeps its place until
    // one arrives.
    if (!address) return {"IP: \u2014", l10n.string("a11y_external_ip_pending")};
    return {"IP: " + *address, formatted(l10n, "a11y_external_ip", {*address})};
}

// Hands over both the current text and the fallback text of the key, so formatLocalized has the
// two to work with.
std::string formatted(const data::LocalizationProvider& l10n, std::string_view key,
                      const std::vector<data::FormatArgument>& arguments) {
    return data::formatLocalized(l10n.string(key), l10n.fallbackString(key), arguments);
}

}  // namespace nimbra::app::home
