#pragma once

#include <functional>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/State/AccountRefresh.hpp"
#include "App/State/ConnectionController.hpp"
#include "App/State/NoticeCentre.hpp"
#include "App/State/RootState.hpp"
#include "App/State/Session.hpp"
#include "App/State/SessionController.hpp"
#include "App/State/TunnelHealth.hpp"
#include "App/UI/UpdateRequiredModel.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::data {
class UpdateGate;
}

namespace nimbra::app {

class AppServices;

// The main window's root: which screen the phase shows, the window's title, whether the
// update-required view covers it, and what the window's activity and a tapped account message
// do to the state object. Main thread only.
class RootViewState : public QObject {
    Q_OBJECT
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    // Empty in the main phase, whose screens set their own.
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY screenChanged)
    Q_PROPERTY(bool showsUpdateRequired READ showsUpdateRequired NOTIFY showsUpdateRequiredChanged)
    // What the update-required view shows; its sheet is dropped whenever the view goes.
    Q_PROPERTY(nimbra::app::UpdateRequiredModel* updateRequired READ updateRequired CONSTANT)

public:
    // The parts of the application state this model reads and drives.
    struct Parts {
        vpn::VpnManager& vpn;
        RootState& root;
        Session& session;
        AccountRefresh& refresh;
        NoticeCentre& notices;
        TunnelHealth& health;
        ConnectionController& connection;
        SessionController& sessionController;
        const data::LocalizationProvider& texts;

        // Taken by name from whatever holds them (the application state).
        template <class State>
        static Parts from(State& s) {
            return {s.vpn(),  s.root,       s.session,           s.refresh, s.notices,
                    s.health, s.connection, s.sessionController, s.texts()};
        }
    };

    // QML reads only enumerators that begin with a capital letter.
    enum class Screen { SessionCheck, SessionError, Auth, Main, LoggingOut };
    Q_ENUM(Screen)
    enum class ScenePhase { Active, Inactive, Background };
    Q_ENUM(ScenePhase)

    static Screen screenFor(RootState::Phase phase);
    static QString windowTitleFor(RootState::Phase phase, const data::LocalizationProvider& texts);
    // The update-required view never covers the session check.
    static bool showsUpdateRequiredFor(bool required, RootState::Phase phase);
    // A window that is not visible (hidden or minimised) is in the background; a visible one is
    // active while the application is.
    static ScenePhase scenePhaseOf(bool windowVisible, Qt::ApplicationState state);

    struct Hooks {
        // Removes the web pages' cookies and stored data before each sign-in and registration.
        std::function<QCoro::Task<>()> clearWebSession;
    };

    RootViewState(Parts parts, AppServices& services, Hooks hooks = {}, QObject* parent = nullptr);

    Screen screen() const;
    QString windowTitle() const;
    bool showsUpdateRequired() const;
    UpdateRequiredModel* updateRequired() { return &updateRequired_; }

    // scenePhaseOf() for the window, which passes Qt.application.state.
    Q_INVOKABLE nimbra::app::RootViewState::ScenePhase scenePhaseFor(bool windowVisible,
                                                                     int applicationState) const;

    // The window was first shown: the session check starts, once.
    Q_INVOKABLE void appeared();
    // Background stops the tunnel watch; active hands over to the state object's foreground
    // step; inactive changes nothing.
    Q_INVOKABLE void scenePhaseChanged(nimbra::app::RootViewState::ScenePhase phase);
    // A tapped account message's notice: an integer under "id" marks that message read;
    // anything else is ignored.
    Q_INVOKABLE void cabinetNotificationTapped(const QVariantMap& userInfo);
    // The sign-in screen's model (AuthViewModel) at the landing step, a child of `owner`: each
    // showing of the screen starts afresh.
    Q_INVOKABLE QObject* makeAuth(QObject* owner);

signals:
    void screenChanged();
    void showsUpdateRequiredChanged();

private:
    Parts parts_;
    AppServices& services_;
    Hooks hooks_;
    const data::UpdateGate& gate_;
    UpdateRequiredModel updateRequired_;
    bool bootstrapped_ = false;
};

}  // namespace nimbra::app
