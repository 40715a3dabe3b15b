#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QStringList>
#include <QSystemTrayIcon>

#include "App/VPN/DaemonChoice.hpp"
#include "Shared/Qt/Clock.hpp"

class QQmlEngine;
class QQuickWindow;

namespace nimbra::billing {
class BillingPresenter;
}

namespace nimbra::app {
class AppServices;
class AppState;
class MainNavigation;
class RootViewState;
class ShellCommands;
class ShellMenu;
class HomeModels;
class SupportLogFlow;
class WidgetBridge;
}  // namespace nimbra::app

namespace nimbra::data {
class DirectionRelaunch;
}  // namespace nimbra::data

namespace nimbra::design {
class FlagImageStore;
class FlagPipeline;
}  // namespace nimbra::design

namespace nimbra::update {
class AppUpdater;
}

namespace nimbra::vpn {
class DaemonClient;
}

namespace nimbra::shell {

class MainWindowOpener;
class TrayIcon;
class RelaunchPrompt;
class UpdateDialogs;

// The application put together: its long-lived services and state objects, the screens' engine
// with the main window, the Settings window on first use, the tray, and the routes between them
// (menu commands, tray rows, notification clicks and update offers bring the main window forward).
// Everything it makes lives until it is destroyed; needs a QApplication. Main thread.
class AppShell final : public QObject {
    Q_OBJECT

public:
    struct Options {
        // The process's arguments: "--hidden" marks a launch at login.
        QStringList arguments;
        vpn::DaemonChoice daemon;
    };

    explicit AppShell(Options options, QObject* parent = nullptr);
    ~AppShell() override;

    // The launch steps: engines an earlier run left are ended, the launch line is logged, the
    // session check starts, and the main window shows unless the launch starts hidden. Returns
    // whether it showed. A login launch that finds no tray icon yet waits a few seconds for one
    // (LaunchOptions::trayGrace) before it shows the window; startedHidden() tells if it stays
    // hidden.
    bool launch();

    // Whether the desktop shows tray icons now; Qt's answer unless replaced (tests have no tray
    // host to ask). Without one, a hidden launch shows the window and closing it quits. During a
    // login launch's wait it is asked only once the session bus has a tray host, or at the end.
    void setTrayAvailable(std::function<bool()> available) {
        trayAvailable_ = std::move(available);
    }
    // The clock a login launch waits for a tray on; the services' unless replaced. Before launch().
    void setLaunchClock(core::Clock& clock) { launchClock_ = &clock; }

    // Brought forward, made first when needed.
    void showMainWindow();
    void showSettings();

    app::AppServices& services() { return *services_; }
    app::AppState& model() { return *model_; }
    app::RootViewState& rootState() { return *rootState_; }
    app::ShellMenu& menu() { return *menu_; }
    MainWindowOpener& opener() { return *opener_; }
    // Made after the main window's first frame past the session check (at once for a hidden
    // launch, at the latest 2 s after launch()); asking makes it.
    TrayIcon& tray();
    UpdateDialogs& updateDialogs() { return *updateDialogs_; }
    update::AppUpdater& updater() { return *updater_; }
    app::HomeModels& home() { return *home_; }
    RelaunchPrompt& relaunchPrompt() { return *relaunchPrompt_; }
    QQmlEngine& engine() { return *engine_; }
    // Null until first shown, or when it could not be made.
    QQuickWindow* settingsWindow() const;

signals:
    // The launch settled on a hidden window: at once, or when a tray icon came in time.
    void startedHidden();

private:
    std::unique_ptr<QQuickWindow> makeWindow(const QString& type, const QVariantMap& properties);
    // The quit step: only the service tunnel's engine is ended; the VPN the daemon holds stays as
    // it is.
    void aboutToQuit();
    // The user closed the main window: without a tray icon shown (no tray host, or the setting
    // hides it) nothing would be left to reopen it or quit, so it quits as the menu's Quit does.
    void mainWindowClosed();
    // Whether a tray icon is there to reopen the window and quit: a tray host, and the setting
    // shows the icon.
    bool trayIconShown() const;
    // What the first frame does not need: the tray and the widgets' bridge. Once.
    void startBackground();
    // The launch's outcome for the window; the tray waits for a shown window's first frame.
    void settleLaunch(bool hide);
    // A login launch waiting for a tray host: asks the session bus now and, while it says none,
    // again a poll after each answer until `deadline`; then settles the launch. Qt keeps its first
    // answer about a D-Bus tray host for the whole run, so it is asked only once the bus says one
    // is registered, or at the end.
    void awaitTray(core::Clock::TimePoint deadline);
    void endTrayWait(bool trayIconShown);
    core::Clock& launchClock();

    QStringList arguments_;
    std::function<bool()> trayAvailable_ = &QSystemTrayIcon::isSystemTrayAvailable;
    core::Clock* launchClock_ = nullptr;
    // A launch waiting for a tray: its next poll (0 while the bus is asked), and which ask counts.
    bool trayWaiting_ = false;
    core::Clock::TimerId trayWait_ = 0;
    int trayAsk_ = 0;
    std::unique_ptr<app::AppServices> services_;
    std::shared_ptr<vpn::DaemonClient> daemon_;
    std::shared_ptr<vpn::DaemonRegistrar> registrar_;
    std::unique_ptr<design::FlagImageStore> flagStore_;
    std::unique_ptr<design::FlagPipeline> flags_;
    std::unique_ptr<app::AppState> model_;
    std::unique_ptr<app::MainNavigation> navigation_;
    std::unique_ptr<app::RootViewState> rootState_;
    std::unique_ptr<app::ShellCommands> commands_;
    std::unique_ptr<app::ShellMenu> menu_;
    std::unique_ptr<update::AppUpdater> updater_;
    std::unique_ptr<app::HomeModels> home_;
    std::unique_ptr<billing::BillingPresenter> billing_;
    std::unique_ptr<data::DirectionRelaunch> relaunch_;
    std::unique_ptr<RelaunchPrompt> relaunchPrompt_;
    std::unique_ptr<UpdateDialogs> updateDialogs_;
    std::unique_ptr<QQmlEngine> engine_;
    // Its dialogs are made in the engine; the windows that start it go first.
    std::unique_ptr<app::SupportLogFlow> supportFlow_;
    // The windows go before the engine that made them.
    std::unique_ptr<MainWindowOpener> opener_;
    std::unique_ptr<QQuickWindow> settingsWindow_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<app::WidgetBridge> widgets_;
    bool quitDone_ = false;
    bool backgroundStarted_ = false;
    QMetaObject::Connection backgroundAfterFrame_;
};

}  // namespace nimbra::shell
