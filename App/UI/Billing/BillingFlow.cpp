/*
 * Carries an invoice from the choice of a payment method to its settlement, either from the
 * account's balance or on a web page whose invoice is then polled until it is paid. openPayment
 * sets the payment context that the paying methods read; opening a window clears it again. Tasks
 * that wait keep a weak pointer to alive_ and often the invoice's id, and compare them after the
 * wait before they change what is shown. reset() replaces alive_, which silences tasks still
 * running at sign-out. State is changed through setters that emit changed() only when the value
 * differs.
 */
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/SignedSend.hpp"

#include <algorithm>
#include <utility>

#include <QString>
#include <QUrl>
#include <QUuid>

#include "App/AppServices.hpp"
#include "App/Core/Sleep.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingRequests.hpp"
#include "App/UI/Billing/PaymentPages.hpp"

namespace nimbra::billing {

using app::ToastMessage;
using data::ApiError;

namespace {

// Tells the setters whether there is anything to announce. Both arguments must have the same type,
// which needs operator==; the old value is kept untouched when they are equal.
template <class T>
bool assignChanged(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

// What the payment choice says when a balance payment was answered with anything but "paid" (a
// "partial" with both amounts has its own text).
std::pair<ToastMessage::Kind, std::string_view> unsettledText(
    const std::optional<std::string>& status) {
    // An absent status equals none of these and falls through, like an unfamiliar one, to the
    // warning that the payment is unconfirmed. "partial" gets here when either of its amounts is
    // missing.
    if (status == "needs_payment") return {ToastMessage::Kind::Info, "pay_balance_needs_payment"};
    if (status == "redirect") return {ToastMessage::Kind::Info, "pay_balance_redirect"};
    if (status == "partial") return {ToastMessage::Kind::Info, "pay_balance_partial"};
    return {ToastMessage::Kind::Warning, "pay_balance_unconfirmed"};
}

// The QPointer turns null when the account's state is destroyed, so it is tested again after the
// first wait. Purchases load after the refresh has ended, not beside it.
QCoro::Task<> refreshAccountThenPurchases(QPointer<app::AppState> app) {
    if (!app) co_return;
    co_await app->refresh.refreshAll();
    if (!app) co_return;
    co_await app->account.loadPurchases();
}

}  // namespace

app::WebSheetRequest PaymentWindow::sheet() const {
    app::WebSheetRequest request;
    request.id = id;
    request.url = url;
    request.domainLabel = domainLabel;
    return request;
}

BillingFlow::BillingFlow(app::AppServices& services, QObject* parent)
    : QObject(parent), services_(services) {}

BillingFlow::~BillingFlow() {
    *alive_ = false;
}

void BillingFlow::setApp(app::AppState* app) {
    // Without this, the sign-out of an earlier account state would still reset the flow for the
    // new one. The null signal stands for all of that sender's signals.
    if (app_) QObject::disconnect(&app_->root, nullptr, this, nullptr);
    app_ = app;
    if (!app) return;
    // Nothing of the account stays behind once it signs out.
    connect(&app->root, &app::RootState::phaseChanged, this, [this] {
        if (app_ && app_->root.phase() == app::RootState::Phase::LoggingOut) reset();
    });
}

void BillingFlow::reset() {
    // An order or a top-up of the account that leaves must not open its payment for the next.
    alive_ = std::make_shared<bool>(true);
    if (pollTask_) pollTask_->cancel();
    pollTask_.reset();
    if (invoiceMethodsTask_) invoiceMethodsTask_->cancel();
    invoiceMethodsTask_.reset();
    setCheckout(nullptr);
    setPriceConfirm(std::nullopt);
    setPaymentWindow(std::nullopt);
    setPayContext(std::nullopt);
    // The runner of a silenced action returns before it drops busy, so that has to happen here.
    setBusy(false);
    setActionError(std::nullopt);
    setStoreNotice(std::nullopt);
    setInvoiceMethods(std::nullopt);
    setInvoiceMethodsError(std::nullopt);
    setPartialResult(std::nullopt);
    setSiteMethodsAnswer(std::nullopt);
}

// Creates the flow on first use and hands it to the account state, which owns it from then on; the
// reference must not be kept beyond that state. What billing() holds has to be a BillingFlow,
// because the cast would give null for another type.
BillingFlow& BillingFlow::of(app::AppServices& services, app::AppState& app) {
    if (!app.billing()) {
        auto flow = std::make_unique<BillingFlow>(services);
        flow->setApp(&app);
        app.adoptBilling(std::move(flow));
    }
    return *qobject_cast<BillingFlow*>(app.billing());
}

// ---- runner -----------------------------------------------------------------------------------

void BillingFlow::startAction() {
    // Called before the action's coroutine is made, since a QCoro::Task starts running at once.
    // run() then only has to report the outcome and drop busy.
    setBusy(true);
    setActionError(std::nullopt);
}

QCoro::Task<> BillingFlow::run(QCoro::Task<Outcome> action) {
    const std::weak_ptr<bool> alive = alive_;
    const Outcome outcome = co_await action;
    // After a reset, busy and the error may already belong to the next account's action, so the
    // old outcome is dropped whole.
    if (alive.expired()) co_return;
    // A cancelled action is the caller's own doing: nothing to tell.
    if (outcome.failed()) reportFailure(outcome.error());
    setBusy(false);
}

// Sorts a failure by its code. "free_used" prefers the backend's own message, a store code closes
// the payment choice and shows the store notice without a toast, and the rest is shown through the
// text key "err_" plus the code: "nothing" gives "err_nothing". An empty code becomes "unknown".
void BillingFlow::reportFailure(const ApiError& error) {
    const std::string code = error.code.empty() ? std::string("unknown") : error.code;
    if (code == "free_used") {
        setActionError(code);
        toast(ToastMessage::Kind::Error,
              error.message && !error.message->empty() ? *error.message : text("err_free_used"));
        return;
    }
    if (data::storeKindFromErrorCode(code)) {
        setPayContext(std::nullopt);
        showStoreNotice(code);
        return;
    }
    setActionError(code);
    toast(ToastMessage::Kind::Error, text("err_" + code));
}

QCoro::Task<data::ApiResult<BillingFlow::Credentials>> BillingFlow::credentials(
    QPointer<app::AppState> app, core::CancelToken cancel) {
    // A vanished account counts as cancelled, not failed, so that callers have nothing to tell the
    // user.
    if (!app) co_return data::ApiCancelled{};
    auto token = co_await app->session.validAccessToken();
    if (!app || cancel.isCancelled()) co_return data::ApiCancelled{};
    if (!token.ok()) co_return token.failure<Credentials>();
    // The site is read after the wait for the token, so it is the one current when the pair is
    // handed out.
    co_return Credentials{token.value(), app->session.site().id};
}

// ---- store notice, site methods, invoice methods ----------------------------------------------

void BillingFlow::setStoreNotice(std::optional<data::StoreKind> value) {
    if (assignChanged(storeNotice_, value)) emit changed();
}

void BillingFlow::showStoreNotice(const std::string& code) {
    setStoreNotice(data::storeKindFromErrorCode(code));
    // The lambda captures nothing and takes the account as a parameter. The lambda object is gone
    // at the end of this statement while the coroutine may still wait; parameters are kept in its
    // frame, captures would not be.
    detach([](QPointer<app::AppState> app) -> QCoro::Task<> {
        if (app) co_await app->account.refreshServices();
    }(app_));
}

std::optional<std::string> BillingFlow::googlePlayProductId() const {
    if (!app_) return std::nullopt;
    // The first service that carries a product id decides; a service with a Google Play record but
    // no id is passed over.
    for (const auto& service : app_->account.services()) {
        if (service.googlePlay && service.googlePlay->productId) {
            return service.googlePlay->productId;
        }
    }
    return std::nullopt;
}

// The currency from the backend's answer wins, but only when that answer is for the site now in
// use. Otherwise the site's built-in currency is returned, and "EUR" while there is no account.
std::string BillingFlow::siteCurrency() const {
    if (!app_) return "EUR";
    const std::string& site = app_->session.site().id;
    if (siteMethodsAnswer_ && siteMethodsAnswer_->site == site &&
        siteMethodsAnswer_->methods.currency) {
        return *siteMethodsAnswer_->methods.currency;
    }
    return SiteBilling::currency(site);
}

std::vector<data::PaymentMethod> BillingFlow::topupMethods() const {
    // After a change of site the old answer no longer matches, so the list is empty until the new
    // site's answer arrives.
    if (!app_ || !siteMethodsAnswer_ || siteMethodsAnswer_->site != app_->session.site().id) {
        return {};
    }
    return siteMethodsAnswer_->methods.topupMethods(siteCurrency());
}

QCoro::Task<> BillingFlow::refreshSiteMethods() {
    if (!app_) co_return;
    const std::weak_ptr<bool> alive = alive_;
    QPointer<app::AppState> app = app_;
    auto& operations = services_.operations;
    const std::string site = app->session.site().id;
    const auto token = co_await app->session.validAccessToken();
    // A failure here or below leaves the former answer in place and shows no error.
    if (alive.expired() || !app || !token.ok()) co_return;
    auto fetching = operations.paymentMethods(token.value(), site);
    auto answer = co_await std::move(fetching);
    if (alive.expired() || !app || !answer.ok()) co_return;
    // The user may have switched sites meanwhile: that answer is not the current site's.
    if (app->session.site().id != site) co_return;
    setSiteMethodsAnswer(SiteMethods{site, std::move(answer).value()});
}

void BillingFlow::loadInvoiceMethods() {
    if (!app_ || !payContext_) return;
    // An earlier load is cancelled and its result and error cleared, so the sheet never shows the
    // methods of one invoice under another while the new load runs.
    if (invoiceMethodsTask_) invoiceMethodsTask_->cancel();
    setInvoiceMethods(std::nullopt);
    setInvoiceMethodsError(std::nullopt);
    invoiceMethodsTask_ = core::CancelToken();
    detach(loadInvoiceMethodsOf(app_, payContext_->invoiceId, *invoiceMethodsTask_));
}

QCoro::Task<> BillingFlow::loadInvoiceMethodsOf(QPointer<app::AppState> app, std::string invoiceId,
                                                core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    auto& operations = services_.operations;
    data::ApiResult<data::InvoicePaymentMethods> result;
    auto signingIn = credentials(app, cancel);
    auto signedIn = co_await std::move(signingIn);
    if (signedIn.ok()) {
        auto loading = operations.invoicePaymentMethods(signedIn.value().token,
                                                        signedIn.value().site, invoiceId, cancel);
        result = co_await std::move(loading);
    } else {
        result = signedIn.failure<data::InvoicePaymentMethods>();
    }
    // The result counts only when this load is still the latest and the same invoice is on show. A
    // newer load cancels the token, a closed choice empties the context, and another invoice
    // differs by its id.
    if (alive.expired() || cancel.isCancelled() || !payContext_ ||
        payContext_->invoiceId != invoiceId || result.cancelled()) {
        co_return;
    }
    if (result.ok()) {
        setInvoiceMethods(std::move(result).value());
        co_return;
    }
    const std::string code = result.error().code.empty() ? "unknown" : result.error().code;
    // Either code means that the invoice can no longer be paid, so the choice closes with one
    // shared message and the account is read afresh.
    if (code == "not_pending" || code == "not_found") {
        setPayContext(std::nullopt);
        toast(ToastMessage::Kind::Info, text("err_not_pending"));
        auto refreshing = refreshAccountThenPurchases(app);
        co_await std::move(refreshing);
        co_return;
    }
    // Other failures stay on the sheet as its own error, without a toast and with the choice still
    // open.
    setInvoiceMethodsError(code);
}

// ---- invoice payment --------------------------------------------------------------------------

void BillingFlow::openPayment(std::string invoiceId, double amount, std::string currency,
                              double net, double tax, double taxRate,
                              std::optional<PurchaseDiscount> discount) {
    setActionError(std::nullopt);
    setPartialResult(std::nullopt);
    // Worked out before the context is made, because the id is moved into it there.
    const bool listed =
        app_ &&
        std::any_of(app_->account.purchases().begin(), app_->account.purchases().end(),
                    [&](const data::Purchase& purchase) { return purchase.id == invoiceId; });
    setPayContext(PaymentContext{
        std::move(invoiceId), amount, std::move(currency), net, tax, taxRate,
        discount ? discount->amount : 0,
        discount ? std::optional<std::string>(discount->label) : std::optional<std::string>()});
    // The choice looks the invoice up among the account's: without tax details it must be there.
    if (tax <= 0 && !listed) reloadPurchasesLater(app_);
    // Has to follow setPayContext: it reads the invoice's id from the context and does nothing
    // without one.
    loadInvoiceMethods();
}

// Returns false when the answer asks for no payment or names no invoice, so the caller still has
// to deal with it; true means that the choice is open.
bool BillingFlow::handleNeedsPayment(const data::MutationResponse& answer,
                                     std::optional<double> fallbackAmount,
                                     std::optional<std::string> fallbackCurrency,
                                     std::optional<PurchaseDiscount> discount) {
    if (answer.status != "needs_payment" || !answer.invoiceId) return false;
    // The fallback's amount and discount are in the fallback's currency: an invoice in another
    // one shows neither.
    const bool fallbackFits =
        !answer.currency || answer.currency->empty() || answer.currency == fallbackCurrency;
    if (!fallbackFits) discount.reset();
    // The backend's gross wins when it is above zero. With a gross of 0 and a fallback of 12 EUR,
    // an answer in EUR gives 12, while one in USD gives 0 and no discount.
    const double amount = answer.gross && *answer.gross > 0 ? *answer.gross
                          : fallbackFits                    ? fallbackAmount.value_or(0)
                                                            : 0;
    std::string currency = answer.currency ? *answer.currency : fallbackCurrency.value_or("");
    openPayment(*answer.invoiceId, amount, std::move(currency), answer.net.value_or(0),
                answer.tax.value_or(0), answer.taxRate.value_or(0), std::move(discount));
    return true;
}

void BillingFlow::dismissPayment() {
    // Stops the loading of methods but not a payment already sent: when that comes back as paid,
    // the account is still refreshed.
    if (invoiceMethodsTask_) invoiceMethodsTask_->cancel();
    setPayContext(std::nullopt);
    setActionError(std::nullopt);
    setPartialResult(std::nullopt);
}

QCoro::Task<> BillingFlow::payFromBalance(core::CancelToken cancel) {
    if (!app_ || !payContext_) co_return;
    QPointer<app::AppState> app = app_;
    // A copy, because the user may close the choice or open another invoice while the payment
    // waits.
    const PaymentContext context = *payContext_;
    // Coroutine arguments are made before the co_await: temporaries inside it are not safe with
    // this compiler.
    startAction();
    auto action = fullPayment(app, context, cancel);
    auto paying = run(std::move(action));
    co_await std::move(paying);
}

QCoro::Task<BillingFlow::Outcome> BillingFlow::fullPayment(QPointer<app::AppState> app,
                                                           PaymentContext context,
                                                           core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    auto paying = payCredit(app, context.invoiceId, false, cancel);
    auto answer = co_await std::move(paying);
    // Failure and cancellation pass through unchanged to run(), which reports the first and stays
    // silent on the second.
    if (!answer.ok()) co_return answer.failure<std::monostate>();
    if (alive.expired() || !app) co_return Outcome(std::monostate{});
    auto applying = applyBalanceAnswer(app, std::move(context), std::move(answer).value());
    co_await std::move(applying);
    co_return Outcome(std::monostate{});
}

QCoro::Task<> BillingFlow::payPartialFromBalance(core::CancelToken cancel) {
    if (!app_ || !payContext_) co_return;
    const std::weak_ptr<bool> alive = alive_;
    QPointer<app::AppState> app = app_;
    const PaymentContext context = *payContext_;
    // This path does not go through run(), which would report a failure whatever invoice is on
    // show by then.
    setBusy(true);
    setActionError(std::nullopt);
    auto paying = payCredit(app, context.invoiceId, true, cancel);
    auto answer = co_await std::move(paying);
    if (alive.expired()) co_return;
    if (answer.ok()) {
        if (app) {
            auto applying = applyBalanceAnswer(app, context, std::move(answer).value());
            co_await std::move(applying);
        }
        // Tested a second time because applying a "paid" answer waits for the account's refresh,
        // and a sign-out may fall into that wait.
        if (alive.expired()) co_return;
    } else if (answer.failed() && payContext_ && payContext_->invoiceId == context.invoiceId) {
        // Only the sheet of the invoice it was for shows it: the user may have moved on.
        const std::string code = answer.error().code.empty() ? "unknown" : answer.error().code;
        // The balance or the invoice changed under the sheet: it shows them afresh.
        if (code == "nothing" || code == "not_pending" || code == "insufficient_balance") {
            loadInvoiceMethods();
        }
        setActionError(code);
        toast(ToastMessage::Kind::Error, text("err_" + code));
    }
    setBusy(false);
}

QCoro::Task<data::ApiResult<data::MutationResponse>> BillingFlow::payCredit(
    QPointer<app::AppState> app, std::string invoiceId, bool partial, core::CancelToken cancel) {
    // The lambda reads the id and the flag by reference. Both live in this coroutine's frame, so
    // the send has to be awaited here and must not be detached.
    auto sending = signedSend<data::MutationResponse>(app, cancel, [&](const Credentials& to) {
        return requests::payInvoiceCredit(to.token, to.site, invoiceId, partial);
    });
    co_return co_await std::move(sending);
}

QCoro::Task<> BillingFlow::applyBalanceAnswer(QPointer<app::AppState> app, PaymentContext context,
                                              data::MutationResponse answer) {
    // The account pointer is used without a test: callers make sure that it is set. The refresh
    // part of the answer is applied whatever the status says.
    app->account.applyRefresh(answer.refresh);
    if (answer.status == "paid") {
        // The user may have opened another invoice meanwhile: that one stays open.
        if (payContext_ && payContext_->invoiceId == context.invoiceId) {
            setPayContext(std::nullopt);
        }
        toast(ToastMessage::Kind::Success, text("toast_paid"));
        auto refreshing = refreshAccountThenPurchases(app);
        co_await std::move(refreshing);
        co_return;
    }
    // Started without waiting for it, so the sheet can show the partial result or the notice
    // straight away.
    reloadPurchasesLater(app);
    // Anything but "paid" leaves the invoice open: its sheet, when still shown, stays and shows
    // it afresh. Another invoice's sheet shows nothing of it.
    if (!payContext_ || payContext_->invoiceId != context.invoiceId) co_return;
    // Both amounts are needed for this text. On an invoice of 10 with 3 paid from the balance,
    // applied is 3 and remaining is 7, in the answer's currency or else the invoice's.
    if (answer.status == "partial" && answer.applied && answer.remaining) {
        const std::string currency = answer.currency.value_or(context.currency);
        setPartialResult(PartialPayment{*answer.applied, *answer.remaining, currency});
        toast(ToastMessage::Kind::Success,
              data::formatLocalized(
                  text("pay_balance_applied_toast"),
                  services_.localization.fallbackString("pay_balance_applied_toast"),
                  {data::money(*answer.applied, currency),
                   data::money(*answer.remaining, currency)}));
    } else {
        const auto [kind, key] = unsettledText(answer.status);
        toast(kind, text(key));
    }
    // The balance or the open amount may have changed, so the methods on offer are asked for
    // again.
    loadInvoiceMethods();
}

// ---- payment window ---------------------------------------------------------------------------

QCoro::Task<> BillingFlow::payWithMethod(data::PaymentMethod method, core::CancelToken cancel) {
    if (!app_ || !payContext_) co_return;
    // Copied first, since openWindow clears the context it comes from.
    const std::string invoiceId = payContext_->invoiceId;
    // The kind picks one of three routes. A gateway kind has a page built here from the invoice's
    // id, "redirect" first asks the backend for an address, and another kind opens the invoice's
    // own page.
    if (PaymentPages::isGatewayKind(method.kind)) {
        const auto page = gatewayPage(invoiceId, method.kind);
        if (!page) {
            reportFailure(ApiError::of(ApiError::validationError));
            co_return;
        }
        auto opening = openWindow(*page, invoiceId);
        co_await std::move(opening);
    } else if (method.kind == "redirect") {
        // The poll would ask the backend about an id that is none.
        if (!PaymentPages::isInvoiceId(invoiceId)) {
            reportFailure(ApiError::of(ApiError::validationError));
            co_return;
        }
        QPointer<app::AppState> app = app_;
        // Only this route needs the runner, because it sends a request before a page is known; the
        // others leave busy to openWindow.
        startAction();
        auto action = redirectPayment(app, invoiceId, method.id, cancel);
        auto paying = run(std::move(action));
        co_await std::move(paying);
    } else {
        auto opening = payOnInvoicePage();
        co_await std::move(opening);
    }
}

QCoro::Task<BillingFlow::Outcome> BillingFlow::redirectPayment(QPointer<app::AppState> app,
                                                               std::string invoiceId,
                                                               std::string gatewayId,
                                                               core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    auto& services = services_;
    auto sending = signedSend<data::MutationResponse>(app, cancel, [&](const Credentials& to) {
        return requests::payInvoiceGateway(to.token, to.site, invoiceId, gatewayId);
    });
    auto answer = co_await std::move(sending);
    if (!answer.ok()) co_return answer.failure<std::monostate>();
    if (alive.expired() || !app) co_return Outcome(std::monostate{});
    // The user moved on to another invoice's choice (or closed it) meanwhile: it stays as it is.
    if (!payContext_ || payContext_->invoiceId != invoiceId) co_return Outcome(std::monostate{});
    std::optional<std::string> page;
    const data::MutationResponse& reply = answer.value();
    if (reply.status == "redirect" && reply.url) {
        if (PaymentPages::acceptsAddress(*reply.url, PaymentPages::isLocalBase(paymentBase()))) {
            page = *reply.url;
        } else {
            services.log.write(
                "billing: a payment address that is not https was not opened; the invoice "
                "page opens instead");
        }
    }
    // Covers an answer with another status, one without an address and one whose address was
    // refused: the invoice can still be paid on its own page.
    if (!page) page = invoicePage(invoiceId);
    if (!page) co_return ApiError::of(ApiError::validationError);
    auto opening = openWindow(*page, invoiceId);
    co_await std::move(opening);
    co_return Outcome(std::monostate{});
}

QCoro::Task<> BillingFlow::payOnInvoicePage() {
    if (!payContext_) co_return;
    const std::string invoiceId = payContext_->invoiceId;
    const auto page = invoicePage(invoiceId);
    if (!page) {
        reportFailure(ApiError::of(ApiError::validationError));
        co_return;
    }
    auto opening = openWindow(*page, invoiceId);
    co_await std::move(opening);
}

QCoro::Task<> BillingFlow::openWindow(std::string page, std::string invoiceId) {
    const QUrl url(QString::fromStdString(page), QUrl::StrictMode);
    // An address that cannot be parsed strictly, or an empty one, opens nothing and leaves the
    // choice as it is.
    if (!url.isValid() || url.isEmpty() || !app_) co_return;
    const std::weak_ptr<bool> alive = alive_;
    // Remembered before the wait, because a window may also be opened for an invoice that had no
    // choice on show. That one must not be dropped for lacking a context afterwards.
    const bool fromChoice = payContext_ && payContext_->invoiceId == invoiceId;
    const std::string site = app_->session.site().id;
    const std::string base = services_.endpoints.paymenterBase(site);
    // A page of the site's own payment host may need the service tunnel; an outside gateway
    // opens as it is.
    if (url.host() == QUrl(QString::fromStdString(base)).host()) {
        // Puts busy back as it was found. Within a redirect payment it is already true and run()
        // drops it later; from a gateway page it is false and returns to false.
        const bool wasBusy = busy_;
        setBusy(true);
        auto preparing = services_.tunnelRoute.preparePages(site);
        co_await std::move(preparing);
        if (alive.expired()) co_return;
        setBusy(wasBusy);
        // The page was asked for from the invoice's choice, which the user has left since.
        if (fromChoice && (!payContext_ || payContext_->invoiceId != invoiceId)) co_return;
    }
    // One window and one poll at a time: an earlier invoice's poll would otherwise close the new
    // window once that invoice was paid.
    if (pollTask_) pollTask_->cancel();
    setPayContext(std::nullopt);
    // The id is copied into the window here and moved only below, where the poll takes it.
    setPaymentWindow(PaymentWindow{QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                                   std::move(page), invoiceId, data::Endpoints::hostOf(base)});
    pollTask_ = core::CancelToken();
    detach(pollInvoice(std::move(invoiceId), *pollTask_));
}

QCoro::Task<> BillingFlow::pollInvoice(std::string invoiceId, core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    auto& services = services_;
    for (int check = 0; check < pollChecks; ++check) {
        // The wait comes first, so the first check is made one interval after the window opened.
        // When the checks run out, the poll ends quietly and the window stays.
        co_await core::sleep(services.clock, pollInterval, cancel);
        // The weak pointer is tested before app_, which is a member and may be gone together with
        // the flow.
        if (alive.expired() || !app_ || cancel.isCancelled()) co_return;
        QPointer<app::AppState> app = app_;
        // A failed check (no token, no answer, an error) is ignored: the next one asks again.
        auto signingIn = credentials(app, cancel);
        auto signedIn = co_await std::move(signingIn);
        if (alive.expired() || !app || cancel.isCancelled()) co_return;
        if (!signedIn.ok()) continue;
        auto asking = services.operations.invoiceStatus(signedIn.value().token,
                                                        signedIn.value().site, invoiceId, cancel);
        const auto status = co_await std::move(asking);
        if (alive.expired() || !app || cancel.isCancelled()) co_return;
        // Any status but "paid" just means another round, as a failed request does.
        if (!status.ok() || status.value().status != "paid") continue;
        // Closed before the refresh, so the user does not look at a settled invoice's page while
        // the account loads.
        setPaymentWindow(std::nullopt);
        toast(ToastMessage::Kind::Success, text("toast_paid"));
        auto refreshing = refreshAccountThenPurchases(app);
        co_await std::move(refreshing);
        co_return;
    }
}

void BillingFlow::dismissPaymentWindow() {
    if (pollTask_) {
        pollTask_->cancel();
        pollTask_.reset();
    }
    setPaymentWindow(std::nullopt);
    // With the poll stopped, a payment made just before closing would go unnoticed; the refresh
    // picks it up.
    detach(refreshAccountThenPurchases(app_));
}

std::string BillingFlow::paymentBase() const {
    // Without an account the empty site id is passed on, and the answer for it is left to the
    // endpoints.
    return services_.endpoints.paymenterBase(app_ ? app_->session.site().id : std::string());
}

std::optional<std::string> BillingFlow::invoicePage(const std::string& invoiceId) const {
    return PaymentPages::invoicePage(paymentBase(), invoiceId);
}

std::optional<std::string> BillingFlow::gatewayPage(const std::string& invoiceId,
                                                    const std::string& kind) const {
    return PaymentPages::gatewayPage(paymentBase(), invoiceId, kind);
}

// ---- helpers ----------------------------------------------------------------------------------

void BillingFlow::detach(QCoro::Task<> task) {
    services_.detach(std::move(task));
}

void BillingFlow::reloadPurchasesLater(QPointer<app::AppState> app) {
    // Takes the account as a parameter, not a capture, for the same reason as in showStoreNotice.
    detach([](QPointer<app::AppState> app) -> QCoro::Task<> {
        if (app) co_await app->account.loadPurchases();
    }(std::move(app)));
}

std::string BillingFlow::text(std::string_view key) const {
    return services_.localization.string(key);
}

void BillingFlow::toast(ToastMessage::Kind kind, const std::string& message) {
    // Without an account there is no root to show it on, and the message is dropped.
    if (app_) app_->root.showToast(kind, QString::fromStdString(message));
}

void BillingFlow::setPayContext(std::optional<PaymentContext> value) {
    // One signal serves all of the flow's state. Clearing what is already empty emits nothing, so
    // reset() and dismissPayment() can clear fields without looking at them first.
    if (assignChanged(payContext_, std::move(value))) emit changed();
}

void BillingFlow::setPaymentWindow(std::optional<PaymentWindow> value) {
    if (assignChanged(paymentWindow_, std::move(value))) emit changed();
}

void BillingFlow::setBusy(bool value) {
    if (assignChanged(busy_, value)) emit changed();
}

void BillingFlow::setActionError(std::optional<std::string> value) {
    if (assignChanged(actionError_, std::move(value))) emit changed();
}

void BillingFlow::setInvoiceMethods(std::optional<data::InvoicePaymentMethods> value) {
    if (assignChanged(invoiceMethods_, std::move(value))) emit changed();
}

void BillingFlow::setInvoiceMethodsError(std::optional<std::string> value) {
    if (assignChanged(invoiceMethodsError_, std::move(value))) emit changed();
}

void BillingFlow::setPartialResult(std::optional<PartialPayment> value) {
    if (assignChanged(partialResult_, std::move(value))) emit changed();
}

void BillingFlow::setSiteMethodsAnswer(std::optional<SiteMethods> value) {
    if (assignChanged(siteMethodsAnswer_, std::move(value))) emit changed();
}

}  // namespace nimbra::billing
