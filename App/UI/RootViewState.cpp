/*
 * Maps the session phase, the update gate and the window's activity to what the main window shows,
 * and hands window events on to the state objects. The static functions hold the rules, and the
 * members feed them the live phase and gate, so screen, title and cover are worked out at each
 * read. The constructor ties phase and gate changes to the signals that make the window read
 * again.
 */
#include "App/UI/RootViewState.hpp"

#include <limits>

#include "App/AppServices.hpp"
#include "App/Data/ClientCountry.hpp"
#include "App/UI/AuthViewModel.hpp"

namespace nimbra::app {

using Phase = RootState::Phase;

RootViewState::Screen RootViewState::screenFor(Phase phase) {
    switch (phase) {
        case Phase::CheckingSession:
            return Screen::SessionCheck;
        case Phase::SessionError:
            return Screen::SessionError;
        case Phase::Onboarding:
        case Phase::Auth:
            return Screen::Auth;
        case Phase::Main:
            return Screen::Main;
        case Phase::LoggingOut:
            return Screen::LoggingOut;
    }
    // Reached only by a value outside the enumerators, as the switch has no default.
    return Screen::SessionCheck;
}

QString RootViewState::windowTitleFor(Phase phase, const data::LocalizationProvider& texts) {
    switch (screenFor(phase)) {
        case Screen::Auth:
            return QString::fromStdString(texts.string("btn_login"));
        case Screen::Main:
            return {};
        default:
            return QStringLiteral("Nimbra VPN");
    }
}

bool RootViewState::showsUpdateRequiredFor(bool required, Phase phase) {
    return required && phase != Phase::CheckingSession;
}

RootViewState::ScenePhase RootViewState::scenePhaseOf(bool windowVisible,
                                                      Qt::ApplicationState state) {
    // Visibility is tested first: a hidden window is in the background even while the application
    // is active.
    if (!windowVisible) return ScenePhase::Background;
    return state == Qt::ApplicationActive ? ScenePhase::Active : ScenePhase::Inactive;
}

RootViewState::RootViewState(Parts parts, AppServices& services, Hooks hooks, QObject* parent)
    : QObject(parent),
      parts_(parts),
      services_(services),
      hooks_(std::move(hooks)),
      gate_(services.updateGate),
      updateRequired_({parts.vpn, parts.session, parts.connection, parts.texts}, services) {
    // The cover depends on the phase as well as the gate. With an update required, leaving
    // CheckingSession turns it from false to true without the gate changing, so both signals go
    // out.
    connect(&parts_.root, &RootState::phaseChanged, this, [this] {
        emit screenChanged();
        emit showsUpdateRequiredChanged();
    });
    connect(&gate_, &data::UpdateGate::requiredChanged, this,
            &RootViewState::showsUpdateRequiredChanged);
    // Listening to its own signal brings both causes, gate and phase, through one place. It also
    // runs when the cover was hidden before, so discard() can be called repeatedly.
    connect(this, &RootViewState::showsUpdateRequiredChanged, this, [this] {
        if (!showsUpdateRequired()) updateRequired_.discard();
    });
}

RootViewState::ScenePhase RootViewState::scenePhaseFor(bool windowVisible,
                                                       int applicationState) const {
    return scenePhaseOf(windowVisible, static_cast<Qt::ApplicationState>(applicationState));
}

RootViewState::Screen RootViewState::screen() const {
    return screenFor(parts_.root.phase());
}

QString RootViewState::windowTitle() const {
    return windowTitleFor(parts_.root.phase(), parts_.texts);
}

bool RootViewState::showsUpdateRequired() const {
    return showsUpdateRequiredFor(gate_.required(), parts_.root.phase());
}

void RootViewState::appeared() {
    // The flag is set before the start and never cleared, so showing the window again does not
    // start a second session check.
    if (bootstrapped_) return;
    bootstrapped_ = true;
    parts_.sessionController.startBootstrap();
}

void RootViewState::scenePhaseChanged(ScenePhase phase) {
    switch (phase) {
        case ScenePhase::Background:
            parts_.health.onBackground();
            break;
        case ScenePhase::Active:
            parts_.refresh.onForeground();
            break;
        case ScenePhase::Inactive:
            break;
    }
}

void RootViewState::cabinetNotificationTapped(const QVariantMap& userInfo) {
    // A missing key gives an invalid QVariant, which ends in the default branch. So does a text
    // such as "12", even though QVariant could convert it.
    const auto id = userInfo.value(QStringLiteral("id"));
    std::int64_t value = 0;
    switch (id.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
            value = id.toLongLong();
            break;
        case QMetaType::UInt:
            value = id.toUInt();
            break;
        case QMetaType::ULongLong:
            // Tested before the cast, since a larger value would turn into a negative id;
            // 9223372036854775807 is the last one accepted.
            if (id.toULongLong() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return;
            value = std::int64_t(id.toULongLong());
            break;
        default:
            return;
    }
    services_.detach(parts_.notices.markCabinetRead(std::vector<std::int64_t>{value}));
}

QObject* RootViewState::makeAuth(QObject* owner) {
    const auto languages = data::Localization::systemPreferredLanguages();
    const auto region = data::ClientCountry::Environment::system().region;
    return new AuthViewModel(
        AuthViewModel::Services{
            .app = services_,
            .session = parts_.session,
            .sessions = parts_.sessionController,
            .clearWebSession = hooks_.clearWebSession,
            .region = region ? region().value_or("") : std::string(),
            .firstLanguage = languages.empty() ? std::string() : languages.front(),
        },
        AuthViewModel::Step::Landing, owner);
}

}  // namespace nimbra::app
