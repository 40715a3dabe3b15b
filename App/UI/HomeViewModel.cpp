/*
 * Turns the state of the VPN, the account and the tunnel's health into what the home screen draws.
 * The sources' signals land in update(), which compares the moment with the last one seen, moves
 * the arc, rebuilds the cached texts and emits changed(). Getters then read that cache or run the
 * home:: rules over a fresh state(). appeared() and disappeared() bracket a showing. Timers fire
 * once and are re-armed by hand; an empty timer id means none is pending, so callbacks clear their
 * id before doing anything else.
 */
#include "App/UI/HomeViewModel.hpp"

#include <QPointer>

#include "App/AppServices.hpp"
#include "App/Core/Sleep.hpp"
#include "App/Design/Palette.hpp"
#include "App/UI/ElapsedTimeText.hpp"

namespace nimbra::app {

using State = vpn::Connection::State;

namespace {

// The palette's colour of a tone's role; transparent for "transparent" and any other.
QColor homeToneColor(std::string_view role) {
    using design::Palette;
    // Built once, on the first call. A role missing here draws nothing rather than failing, so a
    // new role in the rules needs an entry.
    static const std::pair<std::string_view, QColor> roles[] = {
        {"tint", Palette::tint},           {"error", Palette::error},
        {"warning", Palette::warning},     {"border", Palette::border},
        {"secondary", Palette::secondary}, {"light", Palette::light},
    };
    for (const auto& [name, color] : roles) {
        if (name == role) return color;
    }
    return QColor(Qt::transparent);
}

}  // namespace

// The last seen state and switching flag start from the live values, so the update() at the end
// finds no change and sends no arcMove. parts_ is declared before them in the class, which is why
// they may read it here.
HomeViewModel::HomeViewModel(Parts parts, AppServices& services, QObject* parent)
    : QObject(parent),
      parts_(parts),
      services_(services),
      clock_(services.clock),
      lastState_(parts_.vpn.connectionState()),
      lastSwitching_(parts_.vpn.switching()) {
    auto& vpn = parts_.vpn;
    connect(&parts_.account, &AccountStore::changed, this, &HomeViewModel::update);
    connect(&parts_.health, &TunnelHealth::changed, this, &HomeViewModel::update);
    connect(&parts_.connection, &ConnectionController::changed, this, &HomeViewModel::update);
    connect(&parts_.account, &AccountStore::accountChanged, this, &HomeViewModel::update);
    connect(&services.localization, &data::Localization::codeChanged, this, &HomeViewModel::update);
    connect(&services.appSettings, &AppSettings::killSwitchChanged, this, &HomeViewModel::update);
    // One loop serves these signals because they share a signature; one with different arguments
    // needs its own connect.
    for (const auto signal :
         {&vpn::VpnManager::stateChanged, &vpn::VpnManager::statusChanged,
          &vpn::VpnManager::recoveringChanged, &vpn::VpnManager::heldBySubscriptionChanged,
          &vpn::VpnManager::activityChanged})
        connect(&vpn, signal, this, &HomeViewModel::update);
    arcTarget_ = home::arcTarget(lastState_);
    // Set before update(), so a tunnel already connected does not count as newly visible and the
    // effects' start stays empty until appeared() sets it.
    lastDetails_ = home::detailsVisible(state());
    update();
}

// These callbacks capture a bare `this` and must not outlive the model. The refused tap's timer is
// not stopped here: it checks a QPointer instead.
HomeViewModel::~HomeViewModel() {
    if (watchTimer_) clock_.stopTimer(*watchTimer_);
    if (holdTimer_) clock_.stopTimer(*holdTimer_);
    if (tickTimer_) clock_.stopTimer(*tickTimer_);
}

// Built anew on each call from live values and the two local flags, so a function that needs
// several answers to agree should take one copy.
HomeState HomeViewModel::state() const {
    auto& vpn = parts_.vpn;
    return HomeState{
        .state = vpn.connectionState(),
        .switching = vpn.switching(),
        .recovering = vpn.recovering(),
        .heldBySubscription = vpn.heldBySubscription(),
        .verifying = parts_.health.connectionVerifying(),
        .fillHold = fillHold_,
        .denied = denied_,
    };
}

void HomeViewModel::appeared() {
    // The screen starts from its initial state each time it is shown.
    if (holdTimer_) clock_.stopTimer(*holdTimer_);
    holdTimer_.reset();
    fillHold_ = false;
    denied_ = false;
    ++showing_;
    shown_ = true;
    // Read after the flags are cleared, since a leftover fill hold would keep the details hidden.
    // A screen shown in the middle of a connect attempt therefore has no hold.
    const auto now = state();
    lastState_ = now.state;
    lastSwitching_ = now.switching;
    lastDetails_ = home::detailsVisible(now);
    // Effects already up when the screen comes start their cycle now rather than stand still.
    if (lastDetails_) fxStart_ = clock_.now();
    // The last seen values were just overwritten, so the update() below sees no change and would
    // not move the arc itself.
    moveArc(home::arcTarget(now.state), home::instantArc);

    // With data or a gate already known there is something to show, and the start-up refresh is
    // skipped.
    if (!parts_.account.subscriptionData() && !parts_.account.subscriptionGate())
        services_.detach(parts_.refresh.refreshAll());
    // Without this, a second appeared() with no disappeared() between would leave two chains of
    // checks running.
    if (watchTimer_) clock_.stopTimer(*watchTimer_);
    watchTimer_.reset();
    checkCompeting();
    update();
}

// shown_ falls first because syncTick() reads it to decide that the tick must stop. A running fill
// hold is left to end by itself or be dropped by the next appeared().
void HomeViewModel::disappeared() {
    shown_ = false;
    if (watchTimer_) clock_.stopTimer(*watchTimer_);
    watchTimer_.reset();
    syncTick();
}

// A timer rather than a detached loop: the watch lasts as long as the screen is shown, and work
// that waits for the services to fall idle must not wait on it.
void HomeViewModel::checkCompeting() {
    parts_.competingVpn.checkCompetingVpn();
    // Checks at once, then re-arms itself on each firing: 0 s, 60 s, 120 s and so on.
    watchTimer_ = clock_.startTimer(home::competingCheckPeriod, [this] {
        watchTimer_.reset();
        checkCompeting();
    });
}

void HomeViewModel::tapConnect() {
    auto& vpn = parts_.vpn;
    const bool gated =
        parts_.account.subscriptionGate().has_value() || parts_.account.trafficExhausted();
    // Connecting and disconnecting do not call update() here; the screen follows when the sources
    // signal. Only a refusal, which changes nothing but a local flag, has to redraw by itself.
    switch (home::tapOutcome(vpn.isActive(), gated, vpn.connectionState())) {
        case home::Tap::Disconnect:
            parts_.connection.disconnect();
            return;
        case home::Tap::Deny: {
            denied_ = true;
            // Every refused tap clears the flag half a second later; none is cancelled, but one
            // from an earlier showing leaves this showing's flag alone.
            QPointer<HomeViewModel> self(this);
            // Refused taps at 0 and 300 ms clear the flag at 500 ms, and the second timer finds it
            // already false at 800 ms.
            clock_.startTimer(home::deniedTime, [self, showing = showing_] {
                if (!self || self->showing_ != showing) return;
                self->denied_ = false;
                self->update();
            });
            update();
            return;
        }
        case home::Tap::Connect:
            parts_.connection.startConnect();
            return;
        case home::Tap::Nothing:
            return;
    }
}

// Connected returns early and leaves a running hold alone, so a quick connect still shows the
// whole fill: connecting at 0 s and connected at 0.5 s, the details wait until 2 s. Any state
// other than these two drops the hold.
void HomeViewModel::holdFill(State state) {
    if (state == State::Connected) return;
    if (holdTimer_) clock_.stopTimer(*holdTimer_);
    holdTimer_.reset();
    fillHold_ = state == State::Connecting;
    if (!fillHold_) return;
    holdTimer_ = clock_.startTimer(home::fillHoldTime, [this] {
        // A stopped timer never fires, so an old hold cannot end a newer one.
        holdTimer_.reset();
        // No source signals the end of the hold, so update() is called here; if the tunnel is up
        // by then, this is where the effects start.
        fillHold_ = false;
        update();
    });
}

void HomeViewModel::moveArc(double target, home::ArcAnimation animation) {
    // Stored before the signal, so a listener that reads arcTarget sees the new value.
    arcTarget_ = target;
    // The cast relies on both ArcMotion enums listing the same enumerators in the same order;
    // change them together.
    emit arcMove(target, static_cast<ArcMotion>(animation.motion), animation.ms);
}

void HomeViewModel::update() {
    auto& vpn = parts_.vpn;
    const State current = vpn.connectionState();
    const bool switching = vpn.switching();
    const State previous = lastState_;
    const bool wasSwitching = lastSwitching_;
    // Taken in before reacting: a listener of arcMove may bring us back here.
    lastState_ = current;
    lastSwitching_ = switching;
    // A change of state moves the arc and the fill hold only outside a server switch; the end of
    // a switch refills the arc.
    if (current != previous && !switching) {
        moveArc(home::arcTarget(current), home::arcAnimationFor(current));
        // Must come before the details are worked out below, because it sets the fill hold they
        // depend on.
        holdFill(current);
    }
    // A switch empties the arc at once, and states passed through meanwhile are recorded without
    // moving it. If the state changes in the same update that ends the switch, both blocks run and
    // the 2-second fill, sent last, prevails.
    if (switching != wasSwitching) {
        if (switching)
            moveArc(0, home::instantArc);
        else
            moveArc(home::arcTarget(current), home::fillArc);
    }

    const bool details = home::detailsVisible(state());
    // Only the change from hidden to visible restarts the cycle; otherwise the once-a-second
    // update would reset it each time.
    if (details && !lastDetails_) fxStart_ = clock_.now();
    lastDetails_ = details;

    const auto& l10n = services_.localization;
    capsule_ =
        home::capsule(parts_.account.selectedServerId(), parts_.account.subscriptionData(), l10n);
    split_ = home::splitBadge(parts_.connection.splitTunnel(), l10n);
    address_ = home::addressLine(parts_.health.externalIP(), l10n);
    killSwitch_ = services_.appSettings.killSwitch();
    // Counts from the connection's own start, not the effects', so showing the screen again does
    // not restart the time.
    elapsed_ = details ? ElapsedTimeText::format(vpn.state().since, clock_.now()) : QString();
    syncTick();
    emit changed();
}

void HomeViewModel::syncTick() {
    const bool ticking = shown_ && lastDetails_;
    // A tick already pending is left alone, so frequent updates do not keep postponing it.
    if (ticking == tickTimer_.has_value()) return;
    if (!ticking) {
        clock_.stopTimer(*tickTimer_);
        tickTimer_.reset();
        return;
    }
    tickTimer_ = clock_.startTimer(home::elapsedTick, [this] {
        // Cleared first, or syncTick() inside update() would take the tick as still pending and
        // never start the next one.
        tickTimer_.reset();
        update();
    });
}

// Elapsed stays 0 until the effects have started once.
home::RingFrame HomeViewModel::frame() const {
    const double elapsed =
        fxStart_ ? std::chrono::duration<double>(clock_.now() - *fxStart_).count() : 0.0;
    return home::ringFrame(elapsed, state());
}

// QML looks these up by key, and a missing key reads as undefined there, so rename both sides
// together. The two periods are constants sent along with the frame.
QVariantMap HomeViewModel::ringStack() const {
    const auto f = frame();
    return QVariantMap{
        {QStringLiteral("elapsed"), f.elapsed},
        {QStringLiteral("buttonScale"), f.buttonScale},
        {QStringLiteral("arcOpacity"), f.arcOpacity},
        {QStringLiteral("arcScale"), f.arcScale},
        {QStringLiteral("glowAlpha"), f.glowAlpha},
        {QStringLiteral("glowSpread"), f.glowSpread},
        {QStringLiteral("auraElapsed"), f.auraElapsed},
        {QStringLiteral("waveElapsed"), f.waveElapsed},
        {QStringLiteral("wavePeriod"), home::effectsPeriod},
        {QStringLiteral("echoElapsed"), f.echoElapsed},
        {QStringLiteral("echoPeriod"), home::echoPeriod},
        {QStringLiteral("effectsOpacity"), f.effectsOpacity},
        {QStringLiteral("idleGlowOpacity"), f.idleGlowOpacity},
        {QStringLiteral("breathingGlowOpacity"), f.breathingGlowOpacity},
        {QStringLiteral("arcLayerOpacity"), f.arcLayerOpacity},
        {QStringLiteral("effectsMounted"), f.effectsMounted},
        {QStringLiteral("spinning"), f.spinning},
    };
}

QString HomeViewModel::statusText() const {
    // One copy for both calls, so the text and the dots describe the same moment.
    const auto home = state();
    return QString::fromStdString(home::statusLine(
        services_.localization.string(home::statusKey(home)), home::showsDots(home)));
}

QColor HomeViewModel::statusColor() const {
    return homeToneColor(home::statusColor(state()).role);
}

bool HomeViewModel::showsDots() const {
    return home::showsDots(state());
}

QColor HomeViewModel::ringColor() const {
    return homeToneColor(home::ringColor(state()).role);
}

// Carries the colour alone; the tone's opacity goes out through buttonBorderOpacity().
QColor HomeViewModel::buttonBorderColor() const {
    return homeToneColor(home::buttonBorder(state()).tone.role);
}

double HomeViewModel::buttonBorderOpacity() const {
    return home::buttonBorder(state()).tone.opacity;
}

double HomeViewModel::buttonBorderWidth() const {
    return home::buttonBorder(state()).width;
}

QColor HomeViewModel::errorGlowColor() const {
    return homeToneColor(home::errorGlow(state()).tone.role);
}

double HomeViewModel::errorGlowOpacity() const {
    return home::errorGlow(state()).tone.opacity;
}

double HomeViewModel::errorGlowRadius() const {
    return home::errorGlow(state()).radius;
}

QColor HomeViewModel::iconColor() const {
    return homeToneColor(home::iconColor(state()).role);
}

QString HomeViewModel::connectA11yLabel() const {
    return QString::fromStdString(home::connectA11yText(state(), services_.localization));
}

bool HomeViewModel::buttonEnabled() const {
    return !parts_.vpn.isStopping();
}

bool HomeViewModel::detailsVisible() const {
    return home::detailsVisible(state());
}

bool HomeViewModel::effectsMounted() const {
    return home::effectsMounted(state());
}

bool HomeViewModel::switching() const {
    return parts_.vpn.switching();
}

bool HomeViewModel::showsPortHoppingButton() const {
    return parts_.account.selectedServerIsHysteria();
}

// Speaks the connected status rather than the running time, so the label does not change every
// second.
QString HomeViewModel::elapsedA11yLabel() const {
    return QString::fromStdString(services_.localization.string("status_connected"));
}

}  // namespace nimbra::app
