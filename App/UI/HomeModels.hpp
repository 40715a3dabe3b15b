#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include "App/UI/LinkOpening.hpp"

namespace nimbra::app {

class AppServices;
class AppState;
class MainNavigation;

// Makes the home screen's view models and those of its sheets. The screen is built afresh each
// time its section is shown, so each showing makes its own models, owned by the QML object that
// asks (destroyed with it). The link rule and the embedded page it requests outlive them.
class HomeModels : public QObject {
    Q_OBJECT
    // The page a server-given link asked to open inside the application (see
    // WebSheetRequest::toVariant); empty when none is open.
    Q_PROPERTY(QVariantMap webPage READ webPage NOTIFY webPageChanged)
    // The support log's export (SupportLogFlow), shared by the log pane and the sign-in screen;
    // given once by the shell before any window is made, null where there is none.
    Q_PROPERTY(QObject* supportFlow READ supportFlow CONSTANT)

public:
    struct Hooks {
        // The updater's newer version; none when empty.
        std::function<std::optional<std::string>()> availableVersion;
        std::function<void()> checkForUpdates;
        // Hands a URL to the desktop's default browser.
        std::function<void(const QUrl&)> openInBrowser;
    };

    HomeModels(AppState& model, AppServices& services, MainNavigation& navigation, Hooks hooks,
               QObject* parent = nullptr);

    LinkOpener& links() { return links_; }
    QVariantMap webPage() const { return webPage_; }
    QObject* supportFlow() const { return supportFlow_; }
    void setSupportFlow(QObject* flow) { supportFlow_ = flow; }

    // HomeViewModel, HomeBannerModel, ServerSheetModel, PortHoppingSheetModel and
    // NotificationsSheetModel, each a child of `owner`.
    Q_INVOKABLE QObject* makeView(QObject* owner);
    Q_INVOKABLE QObject* makeBanners(QObject* owner);
    Q_INVOKABLE QObject* makeServerSheet(QObject* owner);
    Q_INVOKABLE QObject* makePortHoppingSheet(QObject* owner);
    Q_INVOKABLE QObject* makeNotificationsSheet(QObject* owner);
    // The account section's top-up and cancel screens (TopUpScreenModel, CancelScreenModel),
    // each a child of `owner`; the cancel screen closes by popping the pushed screen.
    Q_INVOKABLE QObject* makeTopUpScreen(QObject* owner);
    Q_INVOKABLE QObject* makeCancelScreen(QObject* owner);
    // The payments and devices screens (HistoryScreenModel, DevicesScreenModel), each a child of
    // `owner`.
    Q_INVOKABLE QObject* makeHistoryScreen(QObject* owner);
    Q_INVOKABLE QObject* makeDevicesScreen(QObject* owner);
    // ---- plan catalogue and upgrade screen ----
    // CatalogPurchaseModel, UpgradeTargetsModel and UpgradeScreenModel, each a child of `owner`.
    Q_INVOKABLE QObject* makeCatalogPurchaseBlock(QObject* owner);
    Q_INVOKABLE QObject* makeUpgradeTargets(QObject* owner);
    Q_INVOKABLE QObject* makeUpgradeScreen(QObject* owner);

    // ---- account screen and subscription screen ----
    // ProfileViewModel and SubscriptionScreenModel, each a child of `owner`.
    Q_INVOKABLE QObject* makeProfileView(QObject* owner);
    Q_INVOKABLE QObject* makeSubscriptionScreen(QObject* owner);

    // The log pane's LogPaneModel, a child of `owner`.
    Q_INVOKABLE QObject* makeLogPane(QObject* owner);

    Q_INVOKABLE void closeWebPage();

public slots:
    // The updater's available version changed: the banners read it again.
    void noteUpdaterChanged();

signals:
    void webPageChanged();
    void updaterChanged();

private:
    // The plan screens' way to an outside page.
    std::function<void(const QUrl&)> outsideOpener();

    AppState& model_;
    AppServices& services_;
    MainNavigation& navigation_;
    Hooks hooks_;
    LinkOpener links_;
    QVariantMap webPage_;
    int pages_ = 0;
    QObject* supportFlow_ = nullptr;
};

}  // namespace nimbra::app
