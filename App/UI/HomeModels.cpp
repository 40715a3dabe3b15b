/*
 * Builds the QML-facing models of the home screen, its sheets and the account screens, and joins
 * them to the application state, the services and the shell's hooks. Every model is created with
 * the asking QML object as its parent, so nothing here keeps a pointer to it or deletes it.
 * Callbacks and signal connections carry requests back out: payments go to the billing flow,
 * screen changes to the navigation and outside pages to the browser hook. The link opener and the
 * current embedded page live in this object, so they carry on from one set of models to the next.
 */
#include "App/UI/HomeModels.hpp"

#include "App/AppServices.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/CancelScreen.hpp"
#include "App/UI/Billing/TopUpScreen.hpp"
#include "App/UI/CatalogPurchaseBlock.hpp"
#include "App/UI/CatalogTexts.hpp"
#include "App/UI/DevicesScreenModel.hpp"
#include "App/UI/HistoryScreenModel.hpp"
#include "App/UI/HomeBannerModel.hpp"
#include "App/UI/HomeViewModel.hpp"
#include "App/UI/LogPaneModel.hpp"
#include "App/UI/MainNavigation.hpp"
#include "App/UI/NotificationsSheetModel.hpp"
#include "App/UI/PortHoppingSheetModel.hpp"
#include "App/UI/ProfileViewModel.hpp"
#include "App/UI/ServerSheetModel.hpp"
#include "App/UI/SubscriptionScreenModel.hpp"
#include "App/UI/UpgradeTargetsBlock.hpp"
#include "App/UI/WebSheetRequest.hpp"

namespace nimbra::app {

// Members are initialized in the order the class declares them, so hooks_ and the references are
// ready before links_ is built. The browser callback captures this and looks at the hook when a
// link is opened.
HomeModels::HomeModels(AppState& model, AppServices& services, MainNavigation& navigation,
                       Hooks hooks, QObject* parent)
    : QObject(parent),
      model_(model),
      services_(services),
      navigation_(navigation),
      hooks_(std::move(hooks)),
      links_(LinkOpener::Parts::from(model), services, [this](const QUrl& url) {
          // Calling an empty std::function throws std::bad_function_call, so without a hook the
          // URL is dropped quietly.
          if (hooks_.openInBrowser) hooks_.openInBrowser(url);
      }) {
    connect(&links_, &LinkOpener::webPageRequested, this,
            [this](const QUrl& url, const QString& domainLabel) {
                WebSheetRequest request;
                // The counter rises before use and is not reset when a page closes: the first page
                // is "link-1", the next "link-2", even if both have the same URL.
                request.id = "link-" + std::to_string(++pages_);
                request.url = url.toString().toStdString();
                request.domainLabel = domainLabel.toStdString();
                // A new request replaces a page that is still open; there is no queue.
                webPage_ = request.toVariant();
                emit webPageChanged();
            });
}

// A returned object with a parent stays its parent's: QML's collector leaves it alone.
QObject* HomeModels::makeView(QObject* owner) {
    return new HomeViewModel(HomeViewModel::Parts::from(model_), services_, owner);
}

QObject* HomeModels::makeBanners(QObject* owner) {
    // Parts holds references into the state, so the state must outlive the banners. The two
    // updater hooks are copied into the model.
    auto* banners =
        new HomeBannerModel(HomeBannerModel::Parts::from(model_), services_, navigation_, links_,
                            HomeBannerModel::Hooks{
                                .availableVersion = hooks_.availableVersion,
                                .checkForUpdates = hooks_.checkForUpdates,
                            },
                            owner);
    // The updater's version reaches the banners through a plain function, which cannot announce a
    // change, hence this signal. Qt drops the connection when either object is destroyed, so a
    // closed screen's banners are not called.
    connect(this, &HomeModels::updaterChanged, banners, &HomeBannerModel::refresh);
    // "Pay" on an invoice's banner offers its payment.
    connect(banners, &HomeBannerModel::paymentRequested, this,
            [this](const QString& invoiceId, double amount, const QString& currency) {
                // The billing flow is looked up when the payment is asked for, not when the
                // banners are made.
                billing::BillingFlow::of(services_, model_)
                    .openPayment(invoiceId.toStdString(), amount, currency.toStdString());
            });
    return banners;
}

QObject* HomeModels::makeServerSheet(QObject* owner) {
    // The subscription screen opens from the navigation, which outlives the sheet.
    auto* navigation = &navigation_;
    // The callback copies the navigation pointer, so it depends neither on this object nor on the
    // local variable.
    return new ServerSheetModel(
        ServerSheetModel::Parts::from(model_), services_,
        [navigation] { navigation->show(MainNavigation::ProfileScreen::Subscription); }, owner);
}

QObject* HomeModels::makePortHoppingSheet(QObject* owner) {
    return new PortHoppingSheetModel(PortHoppingSheetModel::Parts::from(model_), services_, owner);
}

QObject* HomeModels::makeNotificationsSheet(QObject* owner) {
    return new NotificationsSheetModel(NotificationsSheetModel::Parts::from(model_), services_,
                                       links_, owner);
}

QObject* HomeModels::makeTopUpScreen(QObject* owner) {
    return new billing::TopUpScreenModel(services_, model_,
                                         billing::BillingFlow::of(services_, model_), owner);
}

QObject* HomeModels::makeCancelScreen(QObject* owner) {
    auto* navigation = &navigation_;
    return new billing::CancelScreenModel(
        services_, model_, billing::BillingFlow::of(services_, model_),
        [navigation] { navigation->pop(); }, owner);
}

// Payments and devices screens.
QObject* HomeModels::makeHistoryScreen(QObject* owner) {
    return new HistoryScreenModel(services_, model_, billing::BillingFlow::of(services_, model_),
                                  owner);
}

QObject* HomeModels::makeDevicesScreen(QObject* owner) {
    return new DevicesScreenModel(services_, model_, owner);
}

// ---- account screen and subscription screen ----
QObject* HomeModels::makeProfileView(QObject* owner) {
    return new ProfileViewModel(services_, model_, owner);
}

QObject* HomeModels::makeSubscriptionScreen(QObject* owner) {
    // Capturing this reference by reference binds to the services' own localization object, not to
    // the local name, so the formatter stays valid after this method returns, as long as the
    // services live.
    const auto& texts = services_.localization;
    return new SubscriptionScreenModel(
        services_, model_,
        [&texts](std::int64_t count, const std::string& unit) {
            return periodFullLabel(count, unit, texts);
        },
        [this](const QUrl& url) {
            if (hooks_.openInBrowser) hooks_.openInBrowser(url);
        },
        owner);
}

// ---- plan catalogue and upgrade screen ----
QObject* HomeModels::makeCatalogPurchaseBlock(QObject* owner) {
    return new CatalogPurchaseModel(services_, model_, billing::BillingFlow::of(services_, model_),
                                    {.openOutside = outsideOpener()}, owner);
}

QObject* HomeModels::makeUpgradeTargets(QObject* owner) {
    return new UpgradeTargetsModel(services_, model_, billing::BillingFlow::of(services_, model_),
                                   {.openOutside = outsideOpener()}, owner);
}

// The returned function may be kept longer than this object. QPointer turns null when the object
// is destroyed, so a late call does nothing, and the hook is checked for being empty as well.
std::function<void(const QUrl&)> HomeModels::outsideOpener() {
    return [self = QPointer<HomeModels>(this)](const QUrl& url) {
        if (self && self->hooks_.openInBrowser) self->hooks_.openInBrowser(url);
    };
}

QObject* HomeModels::makeUpgradeScreen(QObject* owner) {
    return new UpgradeScreenModel(model_, owner);
}

// The log pane.
QObject* HomeModels::makeLogPane(QObject* owner) {
    return new LogPaneModel(LogPaneModel::Parts::from(model_), services_, owner);
}

void HomeModels::closeWebPage() {
    // An empty map means that no page is open, so closing twice emits no second change signal.
    if (webPage_.isEmpty()) return;
    webPage_.clear();
    emit webPageChanged();
}

// Passes the news on to every banner model alive at the moment, through the connection made in
// makeBanners; with none alive it has no effect.
void HomeModels::noteUpdaterChanged() {
    emit updaterChanged();
}

}  // namespace nimbra::app
