/*
 * Each getter builds its map afresh from the flow; the presenter itself keeps only the id and
 * current host of the open payment window and a guarded pointer to the checkout it listens to.
 * Changes in the flow pass through flowChanged(), which brings those in line before changed() goes
 * out, while the watched checkout's changes are forwarded directly. Bound sheets then read their
 * maps again. The actions look at the flow's state first and then call it directly or hand its
 * coroutine to services_.detach, so an outcome comes back through the flow's state and not as a
 * return value.
 */
#include "App/UI/Billing/BillingPresenter.hpp"

#include "App/AppServices.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/CheckoutViewModel.hpp"
#include "App/UI/Billing/PaymentChoice.hpp"
#include "App/UI/Billing/PriceBreakdown.hpp"
#include "App/UI/Billing/PurchaseCheckout.hpp"
#include "App/UI/Billing/StartNowConsent.hpp"

namespace nimbra::billing {

BillingPresenter::BillingPresenter(BillingFlow& flow, app::AppServices& services, Hooks hooks,
                                   QObject* parent)
    : QObject(parent), flow_(flow), services_(services), hooks_(std::move(hooks)) {
    // The signal reports later changes only, so the direct call that follows picks up a checkout
    // or payment window that is already open when the presenter is built.
    connect(&flow_, &BillingFlow::changed, this, &BillingPresenter::flowChanged);
    flowChanged();
}

void BillingPresenter::flowChanged() {
    // The checkout publishes its own changes.
    QObject* checkout = flow_.checkout().get();
    // While the same checkout stays open nothing is reconnected. Without this comparison each flow
    // change would add one more connection, and a single checkout change would then emit changed()
    // several times.
    if (watchedCheckout_ != checkout) {
        // The QPointer turns null when the watched object is destroyed, so this runs only on a
        // live checkout. The null signal and slot drop every connection from it to this presenter.
        if (watchedCheckout_) disconnect(watchedCheckout_, nullptr, this, nullptr);
        watchedCheckout_ = checkout;
        if (checkout) {
            // The pointer was taken from flow_.checkout() above and merely stored as a QObject, so
            // the cast back is valid.
            connect(static_cast<PurchaseCheckout*>(checkout), &PurchaseCheckout::changed, this,
                    &BillingPresenter::changed);
        }
    }
    // A new window starts with the host of the page it opens.
    const auto& window = flow_.paymentWindow();
    const QString id = window ? QString::fromStdString(window->id) : QString();
    // Compared by id, so a flow change during the same window keeps the host that
    // notePageAddress() has noted: a window opened on host A whose page moved to host B stays at
    // B. Closing the window makes the id empty, which clears the host too.
    if (id != windowId_) {
        windowId_ = id;
        paymentHost_ = window ? QUrl(QString::fromStdString(window->url)).host() : QString();
    }
    emit changed();
}

bool BillingPresenter::busy() const {
    return flow_.busy();
}

QVariantMap BillingPresenter::payChoice() const {
    const auto& context = flow_.payContext();
    if (!context) return {};
    // The values are positional and have to follow the member order of PaymentChoiceInputs.
    // Without an app behind the flow, purchases and balances stay as they are initialised here.
    PaymentChoiceInputs in{*context,
                           flow_.invoiceMethods(),
                           flow_.invoiceMethodsError(),
                           flow_.partialResult(),
                           flow_.actionError(),
                           flow_.busy(),
                           {},
                           {},
                           services_.remoteContent.features().isOn("partial_bonus", true)};
    if (auto* app = flow_.app()) {
        in.purchases = app->account.purchases();
        in.balances = app->account.balances();
    }
    QVariantMap map = paymentChoice(in, services_.localization).toVariant(services_.localization);
    // Inserted after the conversion, because insert() replaces a value already stored under the
    // same key.
    map.insert(QStringLiteral("invoiceId"), QString::fromStdString(context->invoiceId));
    map.insert(QStringLiteral("busy"), flow_.busy());
    return map;
}

QVariantMap BillingPresenter::priceConfirm() const {
    const auto& confirm = flow_.priceConfirm();
    return confirm ? priceConfirmVariant(*confirm, services_.localization) : QVariantMap();
}

QVariantMap BillingPresenter::checkout() const {
    const auto& checkout = flow_.checkout();
    if (!checkout) return {};
    QVariantMap map = checkoutView(*checkout, flow_.busy(), services_.localization)
                          .toVariant(services_.localization);
    map.insert(QStringLiteral("id"), QString::fromStdString(checkout->id()));
    return map;
}

QVariantMap BillingPresenter::storeNotice() const {
    const auto& kind = flow_.storeNotice();
    if (!kind) return {};
    const auto& texts = services_.localization;
    // Both named stores return from the switch. The remaining kind leaves it for the general title
    // below, with an empty message and an empty button text.
    switch (*kind) {
        case data::StoreKind::appStore:
            return {{QStringLiteral("title"),
                     QString::fromStdString(texts.string("err_managed_by_app_store"))},
                    {QStringLiteral("message"),
                     QString::fromStdString(texts.string("plan_appstore_note_mac"))},
                    {QStringLiteral("storeButton"),
                     QString::fromStdString(texts.string("plan_manage_appstore"))}};
        case data::StoreKind::googlePlay:
            return {
                {QStringLiteral("title"), QString::fromStdString(texts.string("gp_err_managed"))},
                {QStringLiteral("message"), QString()},
                {QStringLiteral("storeButton"), QString::fromStdString(texts.string("gp_manage"))}};
        case data::StoreKind::other:
            break;
    }
    return {{QStringLiteral("title"), QString::fromStdString(texts.string("gp_err_managed_store"))},
            {QStringLiteral("message"), QString()},
            {QStringLiteral("storeButton"), QString()}};
}

QVariantMap BillingPresenter::paymentWindow() const {
    const auto& window = flow_.paymentWindow();
    return window ? window->sheet().toVariant() : QVariantMap();
}

// ---- payment choice ----

void BillingPresenter::closePayment() {
    if (flow_.payContext()) flow_.dismissPayment();
}

void BillingPresenter::payFromBalance() {
    // QCoro tasks start running when they are called, so the busy check has to stand before the
    // flow's method is called, not just before detach.
    if (flow_.busy()) return;
    services_.detach(flow_.payFromBalance());
}

void BillingPresenter::payPartial() {
    if (flow_.busy()) return;
    services_.detach(flow_.payPartialFromBalance());
}

void BillingPresenter::payWith(const QString& optionId) {
    if (flow_.busy() || !flow_.payContext()) return;
    const std::string id = optionId.toStdString();
    // Loaded methods are searched first, so one whose id is "invoice" would win over the invoice
    // page. The return after the first match keeps one press to one payment. Until the methods are
    // loaded only "invoice" has an effect, and an unknown id does nothing.
    if (flow_.invoiceMethods()) {
        for (const auto& method : flow_.invoiceMethods()->methods) {
            if (method.id == id) {
                services_.detach(flow_.payWithMethod(method));
                return;
            }
        }
    }
    if (id == "invoice") services_.detach(flow_.payOnInvoicePage());
}

void BillingPresenter::retryMethods() {
    flow_.loadInvoiceMethods();
}

// ---- price confirmation ----

void BillingPresenter::confirmPrice() {
    if (flow_.busy() || !flow_.priceConfirm()) return;
    services_.detach(flow_.confirmPrice());
}

void BillingPresenter::cancelPrice() {
    flow_.dismissPriceConfirm();
}

// ---- checkout ----

void BillingPresenter::editCode(const QString& code) {
    if (const auto& checkout = flow_.checkout()) checkout->editCode(code.toStdString());
}

void BillingPresenter::applyCode() {
    const auto& checkout = flow_.checkout();
    // A code that is being checked or is already applied is not sent again; a refused one passes
    // and can be retried.
    if (!checkout || checkout->loading() ||
        checkout->state().kind == PurchaseCheckout::CodeState::Kind::checking ||
        checkout->state().kind == PurchaseCheckout::CodeState::Kind::applied) {
        return;
    }
    // The by-value parameter is copied into the coroutine frame and keeps the checkout alive until
    // apply() ends, even if the flow lets go of it. A capture would not do that, as the lambda
    // object is gone after this statement while the coroutine may still be waiting.
    services_.detach([](std::shared_ptr<PurchaseCheckout> held) -> QCoro::Task<> {
        co_await held->apply();
    }(checkout));
}

void BillingPresenter::pressPromo() {
    const auto& checkout = flow_.checkout();
    if (!checkout || checkout->loading() ||
        checkout->state().kind == PurchaseCheckout::CodeState::Kind::checking) {
        return;
    }
    // Whatever is not applied by now goes the same way as Return in the code field; only an
    // applied code reaches the removal below.
    if (checkout->state().kind != PurchaseCheckout::CodeState::Kind::applied) {
        applyCode();
        return;
    }
    services_.detach([](std::shared_ptr<PurchaseCheckout> held) -> QCoro::Task<> {
        co_await held->remove();
    }(checkout));
}

void BillingPresenter::payCheckout() {
    const auto& checkout = flow_.checkout();
    if (!checkout || flow_.busy() || !checkout->payable()) return;
    services_.detach(flow_.placeOrder(checkout));
}

void BillingPresenter::closeCheckout() {
    if (flow_.checkout()) flow_.closeCheckout();
}

// ---- store notice ----

void BillingPresenter::closeStoreNotice() {
    flow_.setStoreNotice(std::nullopt);
}

void BillingPresenter::openStore() {
    const auto kind = flow_.storeNotice();
    // An empty optional equals neither kind, so without a notice, or with one for another store,
    // nothing opens and only the closing call at the end runs.
    if (kind == data::StoreKind::appStore) {
        services_.log.write("billing: opening App Store subscriptions");
        openOutside(QUrl(QString::fromStdString(AppStoreSubscriptions::url())));
    } else if (kind == data::StoreKind::googlePlay) {
        const auto product = flow_.googlePlayProductId();
        services_.log.write("billing: opening Google Play subscriptions");
        openOutside(QUrl(QString::fromStdString(GooglePlaySubscriptions::url(product))));
    }
    closeStoreNotice();
}

void BillingPresenter::openOutside(const QUrl& url) {
    // Calling an empty std::function would throw, hence the test. The hook's result is not passed
    // on.
    if (hooks_.openOutside) hooks_.openOutside(url);
}

// ---- payment window ----

void BillingPresenter::closePaymentWindow() {
    if (flow_.paymentWindow()) flow_.dismissPaymentWindow();
}

void BillingPresenter::notePageAddress(const QUrl& address) {
    // An address without a host, such as a blank page, leaves the last host in the header, and
    // moving within one host emits nothing.
    if (!flow_.paymentWindow() || address.host().isEmpty() || address.host() == paymentHost_) {
        return;
    }
    paymentHost_ = address.host();
    emit changed();
}

// ---- start-now consent ----

QVariantMap BillingPresenter::consent(bool upgrade, const QString& color) const {
    // followConsentLink() builds this sentence again from its own upgrade argument, so the sheet
    // has to pass the same value to both for the terms link to match.
    return StartNowConsent::make(upgrade, data::Constants::site("eu").paymenterBase,
                                 services_.localization)
        .toVariant(color);
}

bool BillingPresenter::followConsentLink(const QString& href, bool upgrade) {
    // toggleAddress is passed with its explicit length, so the comparison does not rely on a
    // terminating zero.
    if (href == QLatin1String(StartNowConsent::toggleAddress.data(),
                              static_cast<qsizetype>(StartNowConsent::toggleAddress.size()))) {
        return true;
    }
    // Only the terms page this sentence names opens; nothing else a text might carry.
    const auto made = StartNowConsent::make(upgrade, data::Constants::site("eu").paymenterBase,
                                            services_.localization);
    // The match is exact and is made against the current texts; a sentence without a link opens
    // nothing. The result stays false either way, so the box does not flip.
    if (made.linked && href == QString::fromStdString(made.termsAddress)) {
        openOutside(QUrl(href));
    }
    return false;
}

}  // namespace nimbra::billing
