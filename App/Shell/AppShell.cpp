#include "App/Shell/AppShell.hpp"

#include <chrono>
#include <utility>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include "App/AppServices.hpp"
#include "App/Data/DirectionRelaunch.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/ServiceAddresses.hpp"
#include "App/Data/Net/BodyFetch.hpp"
#include "App/Design/FlagImages.hpp"
#include "App/Design/QmlRoot.hpp"
#include "App/Shell/MainWindowOpener.hpp"
#include "App/Shell/NotificationTaps.hpp"
#include "App/Shell/RelaunchPrompt.hpp"
#include "App/Shell/SupportLogDialogs.hpp"
#include "App/Shell/TrayHost.hpp"
#include "App/Shell/TrayIcon.hpp"
#include "App/Shell/UpdateDialogs.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/BillingPresenter.hpp"
#include "App/UI/HomeModels.hpp"
#include "App/UI/LaunchOptions.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/UI/RootViewState.hpp"
#include "App/UI/ShellCommands.hpp"
#include "App/UI/ShellMenu.hpp"
#include "App/UI/SupportLogFlow.hpp"
#include "App/UI/WebSheets/WebEnvironment.hpp"
#include "App/UI/WebSheets/WebServicesFromApp.hpp"
#include "App/UI/WidgetBridge.hpp"
#include "App/UI/qml/UiEngine.hpp"
#include "App/Update/AppUpdater.hpp"
#include "App/VPN/DaemonClient.hpp"

namespace nimbra::shell {

namespace {

QVariant object(QObject* value) {
    return QVariant::fromValue(value);
}

}  // namespace

AppShell::AppShell(Options options, QObject* parent)
    : QObject(parent), arguments_(std::move(options.arguments)) {
    // Before anything reads the version: without it the update gate would see "0.0.0".
    data::Constants::setBundleShortVersion(NIMBRA_APP_VERSION);
    services_ = std::make_unique<app::AppServices>(app::AppServices::Options::standard());
    data::setStandardDefaults(services_->settings);
    // The writing direction of the interface language, fixed for the run.
    QGuiApplication::setLayoutDirection(
        services_->localization.layoutRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    daemon_ = std::make_shared<vpn::DaemonClient>(options.daemon.socket);
    registrar_ = std::move(options.daemon.registrar);

    flagStore_ = std::make_unique<design::FlagImageStore>(design::FlagImageStore::defaultFolder());
    flags_ = std::make_unique<design::FlagPipeline>(
        net::directBodyFetch(services_->clock, design::FlagPipeline::requestLimit), *flagStore_,
        data::ServiceAddresses::current().backendPrimary);
    app::AppState::Hooks hooks;
    web::installWebServices(*services_);
    hooks.clearWebSession = web::clearWebSessionTask;
    hooks.warmFlag = [flags = flags_.get()](std::string address) {
        return flags->warm(std::move(address));
    };
    model_ = std::make_unique<app::AppState>(*services_, daemon_, registrar_, std::move(hooks));
    // The other servers' flags come once the first frame is out (startBackground).
    model_->account.holdFlagsUntilFirstFrame();
    // Made with the state, which owns it: the one flow every payment of the run goes through.
    auto& billingFlow = billing::BillingFlow::of(*services_, *model_);
    billing_ = std::make_unique<billing::BillingPresenter>(
        billingFlow, *services_,
        billing::BillingPresenter::Hooks{.openOutside = [](const QUrl& url) {
            return web::WebEnvironment::instance().openOutside(url);
        }});
    navigation_ = std::make_unique<app::MainNavigation>(services_->clock);
    rootState_ = std::make_unique<app::RootViewState>(
        app::RootViewState::Parts::from(*model_), *services_,
        app::RootViewState::Hooks{.clearWebSession = web::clearWebSessionTask});
    commands_ = std::make_unique<app::ShellCommands>(app::ShellCommands::Parts::from(*model_),
                                                     *navigation_, services_->updateGate);
    menu_ = std::make_unique<app::ShellMenu>(app::ShellMenu::Parts::from(*model_),
                                             services_->updateGate);
    updater_ = std::make_unique<update::AppUpdater>(update::AppUpdater::Services{
        .clock = services_->clock,
        .settings = services_->settings,
        .preferences = services_->appSettings,
        .endpoints = services_->endpoints,
        .catalog = services_->catalog,
        .log = services_->log,
        .allowLoopbackHttp = update::servesLocally(),
    });
    updateDialogs_ = std::make_unique<UpdateDialogs>(updater_->engine(), services_->localization);
    home_ = std::make_unique<app::HomeModels>(
        *model_, *services_, *navigation_,
        app::HomeModels::Hooks{
            .availableVersion = [updater = updater_.get()] { return updater->availableVersion(); },
            .checkForUpdates = [updater = updater_.get()] { updater->checkForUpdates(); },
            .openInBrowser = [](const QUrl& url) { QDesktopServices::openUrl(url); },
        });
    connect(updater_.get(), &update::AppUpdater::availableVersionChanged, home_.get(),
            &app::HomeModels::noteUpdaterChanged);
    auto target = data::DirectionRelaunch::ownExecutable();
    // The question is answered in a window: the new instance shows its window too.
    target.arguments.removeAll(QStringLiteral("--hidden"));
    relaunch_ = std::make_unique<data::DirectionRelaunch>(services_->localization, services_->log,
                                                          std::move(target));
    relaunchPrompt_ = std::make_unique<RelaunchPrompt>(services_->localization, *relaunch_);

    engine_ = std::make_unique<QQmlEngine>();
    ui::prepareEngine(*engine_, flags_.get(), services_->localization);
    // Qt.quit() and Qt.exit() of the screens (the menu's Quit) end the application.
    connect(engine_.get(), &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit,
            Qt::QueuedConnection);
    connect(engine_.get(), &QQmlEngine::exit, QCoreApplication::instance(), &QCoreApplication::exit,
            Qt::QueuedConnection);
    supportFlow_ = std::make_unique<app::SupportLogFlow>(
        *services_, *model_,
        std::make_shared<SupportLogDialogs>(*engine_, services_->localization));
    home_->setSupportFlow(supportFlow_.get());
    opener_ = std::make_unique<MainWindowOpener>([this] {
        return makeWindow(QStringLiteral("MainWindow"),
                          {
                              {QStringLiteral("appState"), object(model_.get())},
                              {QStringLiteral("navigation"), object(navigation_.get())},
                              {QStringLiteral("rootState"), object(rootState_.get())},
                              {QStringLiteral("commands"), object(commands_.get())},
                              {QStringLiteral("updater"), object(updater_.get())},
                              {QStringLiteral("gate"), object(&services_->updateGate)},
                              {QStringLiteral("updateDialogs"), object(updateDialogs_.get())},
                              {QStringLiteral("home"), object(home_.get())},
                              {QStringLiteral("billing"), object(billing_.get())},
                          });
    });
    // The tray and the widgets' bridge wait for the first frame that shows where the start led:
    // that frame is what the user waits for. With a stored session that is the screen after the
    // session check (the check's reply and the signed-in screen come first). A hidden launch
    // makes them in launch().
    if (QQuickWindow* window = opener_->window()) {
        backgroundAfterFrame_ = connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                if (rootState_->screen() == app::RootViewState::Screen::SessionCheck) return;
                // Behind whatever else that frame queued.
                QTimer::singleShot(0, this, &AppShell::startBackground);
            },
            Qt::QueuedConnection);
    }

    connect(opener_.get(), &MainWindowOpener::closed, this, &AppShell::mainWindowClosed);
    connect(commands_.get(), &app::ShellCommands::openMainWindow, this, &AppShell::showMainWindow);
    connect(menu_.get(), &app::ShellMenu::openMainWindow, this, &AppShell::showMainWindow);
    connect(menu_.get(), &app::ShellMenu::openSettings, this, &AppShell::showSettings);
    connect(commands_.get(), &app::ShellCommands::openSettings, this, &AppShell::showSettings);
    connect(menu_.get(), &app::ShellMenu::quit, QCoreApplication::instance(),
            &QCoreApplication::quit, Qt::QueuedConnection);
    connect(updateDialogs_.get(), &UpdateDialogs::offerShown, this, &AppShell::showMainWindow);
    if (services_->notifications)
        routeNotificationTaps(*services_->notifications, *rootState_, [this] { showMainWindow(); });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &AppShell::aboutToQuit);
}

AppShell::~AppShell() {
    if (trayWait_) launchClock().stopTimer(trayWait_);
    aboutToQuit();
    // Requests still under way end now, as cancelled, while the state objects they resume into
    // still exist.
    services_->api.close();
    // The windows, the tray and the widgets' bridge first, while everything they show still exists.
    design::releaseWindowTextures();
    widgets_.reset();
    tray_.reset();
    settingsWindow_.reset();
    opener_.reset();
    supportFlow_.reset();
    engine_.reset();
    updateDialogs_.reset();
    relaunchPrompt_.reset();
    relaunch_.reset();
    home_.reset();
    billing_.reset();
    updater_.reset();
    menu_.reset();
    commands_.reset();
    rootState_.reset();
    navigation_.reset();
    model_.reset();
    flags_.reset();
    flagStore_.reset();
    daemon_.reset();
    registrar_.reset();
    services_.reset();
    data::setStandardDefaults(nullptr);
}

std::unique_ptr<QQuickWindow> AppShell::makeWindow(const QString& type,
                                                   const QVariantMap& properties) {
    std::unique_ptr<QObject> made =
        design::createFromModule(*engine_, QStringLiteral("Nimbra.UI"), type, properties);
    auto* window = qobject_cast<QQuickWindow*>(made.get());
    if (!window) {
        qWarning("NimbraVPN: the %s could not be made", qPrintable(type));
        return nullptr;
    }
    made.release();
    return std::unique_ptr<QQuickWindow>(window);
}

bool AppShell::launch() {
    services_->launched();
    const auto decision = app::LaunchOptions::launch(
        services_->log, services_->localization.code(), services_->localization.layoutRightToLeft(),
        // Never known yet: the bus is asked without blocking once the launch waits for a tray
        // (only a login launch to stay hidden does).
        arguments_, services_->appSettings, /*trayIconShown=*/false,
        // Only a tray host can still come; an icon the setting hides does not.
        /*trayMayComeLater=*/services_->appSettings.menuBarExtra());
    if (decision.awaitsTray) {
        trayWaiting_ = true;
        awaitTray(launchClock().now() + app::LaunchOptions::trayGrace);
    } else {
        settleLaunch(decision.hide);
    }
    // The session check starts whether or not the window shows: the tray menu follows it too.
    rootState_->appeared();
    return !decision.hide && !decision.awaitsTray;
}

void AppShell::settleLaunch(bool hide) {
    if (!hide) {
        showMainWindow();
        // Should a shown window never draw, or the session check take long, the tray comes all
        // the same.
        QTimer::singleShot(std::chrono::seconds(2), this, &AppShell::startBackground);
        return;
    }
    // No frame is coming.
    startBackground();
    emit startedHidden();
}

void AppShell::awaitTray(core::Clock::TimePoint deadline) {
    // The tray icon is made once the wait ends: made before the tray host came, it could miss it.
    const int ask = ++trayAsk_;
    askStatusNotifierHost(QDBusConnection::sessionBus(), this, [this, ask, deadline](bool host) {
        if (!trayWaiting_ || ask != trayAsk_) return;
        if (host && services_->appSettings.menuBarExtra() && trayAvailable_())
            return endTrayWait(true);
        if (launchClock().now() >= deadline) return endTrayWait(trayIconShown());
        trayWait_ = launchClock().startTimer(app::LaunchOptions::trayPoll, [this, deadline] {
            trayWait_ = 0;
            awaitTray(deadline);
        });
    });
}

void AppShell::endTrayWait(bool trayIconShown) {
    trayWaiting_ = false;
    settleLaunch(app::LaunchOptions::settle(services_->log, trayIconShown).hide);
}

core::Clock& AppShell::launchClock() {
    return launchClock_ ? *launchClock_ : services_->clock;
}

void AppShell::startBackground() {
    if (backgroundStarted_) return;
    backgroundStarted_ = true;
    disconnect(backgroundAfterFrame_);
    tray_ = std::make_unique<TrayIcon>(*menu_, services_->appSettings);
    widgets_ = std::make_unique<app::WidgetBridge>(app::WidgetBridge::Parts::from(*model_),
                                                   *services_, shared::WidgetShare::standard(),
                                                   [this] { showMainWindow(); });
    // Made after the first frame, the bridge missed what changed before it: it compares the
    // state with what the widgets hold and publishes only a difference.
    widgets_->noteSettingsChanged();
    model_->account.firstFrameShown();
}

TrayIcon& AppShell::tray() {
    startBackground();
    return *tray_;
}

void AppShell::showMainWindow() {
    // Brought forward (a second launch) while the launch waits for a tray: nothing left to decide.
    if (trayWaiting_) {
        trayWaiting_ = false;
        if (trayWait_) launchClock().stopTimer(std::exchange(trayWait_, 0));
        services_->log.write("launch: started at login — window shown on request");
        QTimer::singleShot(std::chrono::seconds(2), this, &AppShell::startBackground);
    }
    opener_->show();
}

void AppShell::showSettings() {
    if (!settingsWindow_) {
        settingsWindow_ = makeWindow(QStringLiteral("SettingsWindow"),
                                     {
                                         {QStringLiteral("appState"), object(model_.get())},
                                         {QStringLiteral("updater"), object(updater_.get())},
                                     });
        if (!settingsWindow_) return;
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->requestActivate();
}

QQuickWindow* AppShell::settingsWindow() const {
    return settingsWindow_.get();
}

void AppShell::mainWindowClosed() {
    // Asked at each close: a tray host that appeared since, or the icon turned back on, brings the
    // usual behaviour back. An icon the setting hides leaves nothing to reopen the window with,
    // just as a missing tray host does.
    if (trayIconShown()) return;
    menu_->trigger(QStringLiteral("quit"));
}

bool AppShell::trayIconShown() const {
    return services_->appSettings.menuBarExtra() && trayAvailable_();
}

void AppShell::aboutToQuit() {
    if (quitDone_) return;
    quitDone_ = true;
    services_->aboutToQuit();
}

}  // namespace nimbra::shell
