// The billing flow's priced actions: topping the balance up and upgrading a plan, each with the
// price confirmation it may wait for.
#include <utility>

#include <QUuid>

#include "App/AppServices.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/Preview.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/BillingRequests.hpp"
#include "App/UI/Billing/PaymentPages.hpp"
#include "App/UI/Billing/SignedSend.hpp"
#include "App/UI/Billing/TopupAmount.hpp"

namespace nimbra::billing {

using app::ToastMessage;
using data::ApiError;

namespace {

// The backend previewed a top-up in another currency than the one asked for.
constexpr std::string_view currencyMismatch = "currency_mismatch";

}  // namespace

// ---- price confirmation ----------------------------------------------------------------------

QCoro::Task<> BillingFlow::confirmPrice() {
    // The action is moved out first, because clearing the confirmation destroys the object that
    // holds it. Clearing comes before running, so a second press finds no confirmation and cannot
    // start the same payment twice.
    if (!priceConfirm_) co_return;
    auto action = std::move(priceConfirm_->action);
    setPriceConfirm(std::nullopt);
    if (!action) co_return;
    auto running = action();
    co_await std::move(running);
}

// The stored action goes with the confirmation and is never run, so the order it held is not sent.
void BillingFlow::dismissPriceConfirm() {
    setPriceConfirm(std::nullopt);
}

// Only builds the confirmation; the caller publishes it with setPriceConfirm. The fresh id is what
// tells one confirmation from the next there. The same formatted total appears as the sum and on
// the button, so the two cannot differ.
PriceConfirm BillingFlow::priceConfirmOf(std::string_view titleKey,
                                         std::vector<std::pair<std::string, std::string>> rows,
                                         double gross, const std::string& currency,
                                         std::function<QCoro::Task<>()> action) const {
    PriceConfirm confirm;
    confirm.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    confirm.title = text(titleKey);
    confirm.rows = std::move(rows);
    confirm.total = data::money(gross, currency);
    confirm.buttonTitle = filledText("btn_pay_amount", confirm.total);
    confirm.action = std::move(action);
    return confirm;
}

// For a net of 10, a tax of 2 and a rate of 0.2 this gives the price row with 10 and the tax row,
// labelled "20%", with 2. The gross is no row of its own; it goes into the confirmation's total.
std::vector<std::pair<std::string, std::string>> BillingFlow::taxedRows(
    double net, double tax, double taxRate, const std::string& currency) const {
    return {
        {text("pay_breakdown_price"), data::money(net, currency)},
        {filledText("pay_breakdown_tax_rate", fmtTaxRate(taxRate)), data::money(tax, currency)}};
}

std::string BillingFlow::filledText(std::string_view key, std::string argument) const {
    return data::formatLocalized(text(key), services_.localization.fallbackString(key),
                                 {std::move(argument)});
}

void BillingFlow::setPriceConfirm(std::optional<PriceConfirm> value) {
    // Same means both absent or both with one id, and is worked out before the old value is
    // overwritten. Since priceConfirmOf gives each confirmation a new id, replacing one by another
    // with equal amounts still signals.
    const bool same = priceConfirm_.has_value() == value.has_value() &&
                      (!value || priceConfirm_->id == value->id);
    priceConfirm_ = std::move(value);
    if (!same) emit changed();
}

// ---- top-up ----------------------------------------------------------------------------------

QCoro::Task<> BillingFlow::submitTopup(double amount, std::string currency,
                                       data::PaymentMethod method, core::CancelToken cancel) {
    if (!app_) co_return;
    QPointer<app::AppState> app = app_;
    // Has to come before previewTopup is called: a QCoro task runs at once up to its first
    // suspension, so its first steps are already part of the new action.
    startAction();
    auto action = previewTopup(app, amount, std::move(currency), std::move(method), cancel);
    auto running = run(std::move(action));
    co_await std::move(running);
}

QCoro::Task<BillingFlow::Outcome> BillingFlow::previewTopup(QPointer<app::AppState> app,
                                                            double amount, std::string currency,
                                                            data::PaymentMethod method,
                                                            core::CancelToken cancel) {
    // Nothing is asked for an amount the top-up rule refuses (not finite, not above zero, too
    // large, fractions of a cent).
    if (!TopupAmount::accepts(amount)) co_return ApiError::of(ApiError::validationError);
    // The flow can be destroyed while a request is under way. The weak pointer tells so
    // afterwards, and until it has been tested no member may be touched; the services are held by
    // a local reference for the same reason.
    const std::weak_ptr<bool> alive = alive_;
    auto& services = services_;
    // Capturing by reference works because this frame awaits the request, and `currency` is moved
    // from only after that.
    auto asking = signedSend<data::TaxPreview>(app, cancel, [&](const Credentials& to) {
        return requests::topupPreview(to.token, to.site, amount, currency);
    });
    auto answer = co_await std::move(asking);
    // Needs only local data, so it may stand before the test whether the flow still lives.
    if (!answer.ok()) co_return answer.failure<std::monostate>();
    if (alive.expired() || !app) co_return Outcome(std::monostate{});
    if (cancel.isCancelled()) co_return data::ApiCancelled{};
    const data::TaxPreview& preview = answer.value();
    // Its amounts would be shown in one currency and charged in the other.
    if (preview.currency != currency) {
        services.log.write(
            "billing: a top-up preview in another currency than the one asked for was refused");
        co_return ApiError::of(currencyMismatch);
    }
    // Only the tax decides whether to ask. Above the threshold the top-up waits in the
    // confirmation and this action ends as a success; otherwise it goes straight on to
    // createTopup.
    if (preview.tax > pricedAbove) {
        // The rows and total show the preview's figures, while confirming sends the amount first
        // asked for. The action runs after this frame is gone, so it holds copies and a guarded
        // pointer, not references or a bare `this`.
        setPriceConfirm(priceConfirmOf(
            "topup_confirm_title",
            taxedRows(preview.net, preview.tax, preview.taxRate, preview.currency), preview.gross,
            preview.currency, [flow = QPointer<BillingFlow>(this), amount, currency, method] {
                return confirmedTopup(flow, amount, currency, method);
            }));
        co_return Outcome(std::monostate{});
    }
    auto creating = createTopup(app, amount, std::move(currency), std::move(method), cancel);
    auto created = co_await std::move(creating);
    co_return created;
}

QCoro::Task<> BillingFlow::confirmedTopup(QPointer<BillingFlow> flow, double amount,
                                          std::string currency, data::PaymentMethod method) {
    // The confirmation may be answered after the flow or the app has gone, which is why the flow
    // comes as a guarded pointer. This is an action of its own, with its own startAction() and an
    // empty cancel token: the one given to the preview has no hold on it.
    if (!flow || !flow->app_) co_return;
    QPointer<app::AppState> app = flow->app_;
    flow->startAction();
    auto action = flow->createTopup(app, amount, std::move(currency), std::move(method), {});
    auto running = flow->run(std::move(action));
    co_await std::move(running);
}

QCoro::Task<BillingFlow::Outcome> BillingFlow::createTopup(QPointer<app::AppState> app,
                                                           double amount, std::string currency,
                                                           data::PaymentMethod method,
                                                           core::CancelToken cancel) {
    // Creates the invoice and then looks for a page to pay it on, in this order: the address in
    // the reply, the gateway's page, the invoice's own page. As in previewTopup, members are used
    // again only after the test of this pointer.
    const std::weak_ptr<bool> alive = alive_;
    auto& services = services_;
    auto sending = signedSend<data::MutationResponse>(app, cancel, [&](const Credentials& to) {
        return requests::topup(to.token, to.site, amount, currency, method.id);
    });
    auto answer = co_await std::move(sending);
    if (!answer.ok()) co_return answer.failure<std::monostate>();
    if (alive.expired() || !app) co_return Outcome(std::monostate{});
    if (cancel.isCancelled()) co_return data::ApiCancelled{};
    const data::MutationResponse& reply = answer.value();
    // Without its invoice there is nothing to pay, whatever else the answer says; an id that is
    // no invoice number could not be polled.
    if (!reply.invoiceId || !PaymentPages::isInvoiceId(*reply.invoiceId)) {
        co_return ApiError::of(ApiError::badResponse);
    }
    const std::string invoiceId = *reply.invoiceId;
    std::optional<std::string> page;
    if (reply.status == "redirect" && reply.url) {
        // A refused address does not end the top-up, as the invoice id is enough to build a page
        // below. Whether the payment base is local is passed along as part of the rule.
        if (PaymentPages::acceptsAddress(*reply.url, PaymentPages::isLocalBase(paymentBase()))) {
            page = *reply.url;
        } else {
            services.log.write(
                "billing: a payment address that is not https was not opened; the invoice "
                "page opens instead");
        }
    }
    // Reached without a page when the reply was no redirect, had no address, or had one that was
    // refused. The method's kind then chooses between the gateway's page and the invoice page.
    if (!page && PaymentPages::isGatewayKind(method.kind)) {
        page = gatewayPage(invoiceId, method.kind);
    } else if (!page) {
        page = invoicePage(invoiceId);
    }
    // Empty still when the chosen builder gave no address.
    if (!page) co_return ApiError::of(ApiError::validationError);
    auto opening = openWindow(*page, invoiceId);
    co_await std::move(opening);
    co_return Outcome(std::monostate{});
}

// ---- upgrade ---------------------------------------------------------------------------------

QCoro::Task<> BillingFlow::upgrade(data::Service service, std::string targetProductId,
                                   std::optional<std::string> targetPlanId, bool startNowConsent,
                                   core::CancelToken cancel) {
    if (!app_) co_return;
    QPointer<app::AppState> app = app_;
    startAction();
    // The order is packed into one value, so that the preview, the confirmation and the final
    // request all work from the same choices. The consent is carried through the preview unused
    // and sent only by placeUpgrade.
    auto action = previewUpgrade(app,
                                 UpgradeOrder{std::move(service), std::move(targetProductId),
                                              std::move(targetPlanId), startNowConsent},
                                 cancel);
    auto running = run(std::move(action));
    co_await std::move(running);
}

QCoro::Task<BillingFlow::Outcome> BillingFlow::previewUpgrade(QPointer<app::AppState> app,
                                                              UpgradeOrder order,
                                                              core::CancelToken cancel) {
    // Guards the use of members after the wait, as in previewTopup.
    const std::weak_ptr<bool> alive = alive_;
    auto asking = signedSend<data::UpgradePreview>(app, cancel, [&](const Credentials& to) {
        return requests::upgradePreview(to.token, to.site, order.service.id, order.targetProductId,
                                        order.targetPlanId);
    });
    auto answer = co_await std::move(asking);
    if (!answer.ok()) co_return answer.failure<std::monostate>();
    if (alive.expired() || !app) co_return Outcome(std::monostate{});
    if (cancel.isCancelled()) co_return data::ApiCancelled{};
    const data::UpgradePreview& preview = answer.value();
    // The preview may leave out its currency; the amounts are then taken to be in that of the
    // present service.
    const std::string currency = preview.currency.value_or(order.service.currency);
    const std::optional<double> gross = preview.gross;
    std::vector<std::pair<std::string, std::string>> rows;
    // Three cases. With figures above the threshold, net 10, tax 2 and gross 12 give a price row
    // and a tax row, while gross 12 without tax, or with tax but no net, gives a single row of 12.
    // A gross that is absent or not above the threshold asks nothing.
    if (preview.tax && *preview.tax > pricedAbove && preview.net && gross) {
        rows = taxedRows(*preview.net, *preview.tax, preview.taxRate.value_or(0), currency);
    } else if (gross && *gross > pricedAbove) {
        rows = {{text("pay_breakdown_price"), data::money(*gross, currency)}};
    } else {
        // Nothing to pay: the upgrade goes ahead without asking.
        auto placing = placeUpgrade(app, std::move(order), gross, currency, cancel);
        auto placed = co_await std::move(placing);
        co_return placed;
    }
    // `gross` can be dereferenced here, because both branches that reach this line have tested it.
    // It is also stored with the action, since the final request's reply may need it as a
    // fallback.
    setPriceConfirm(priceConfirmOf("upgrade_confirm_title", std::move(rows), *gross, currency,
                                   [flow = QPointer<BillingFlow>(this), order, gross, currency] {
                                       return confirmedUpgrade(flow, order, gross, currency);
                                   }));
    co_return Outcome(std::monostate{});
}

QCoro::Task<> BillingFlow::confirmedUpgrade(QPointer<BillingFlow> flow, UpgradeOrder order,
                                            std::optional<double> fallback, std::string currency) {
    // Follows the pattern of confirmedTopup: the pointers are tested first, then a new action
    // starts with an empty cancel token. `fallback` is the gross the user has just seen.
    if (!flow || !flow->app_) co_return;
    QPointer<app::AppState> app = flow->app_;
    flow->startAction();
    auto action = flow->placeUpgrade(app, std::move(order), fallback, std::move(currency), {});
    auto running = flow->run(std::move(action));
    co_await std::move(running);
}

QCoro::Task<BillingFlow::Outcome> BillingFlow::placeUpgrade(QPointer<app::AppState> app,
                                                            UpgradeOrder order,
                                                            std::optional<double> fallback,
                                                            std::string currency,
                                                            core::CancelToken cancel) {
    // Sends the upgrade, then brings the account up to date. It is reached directly when there is
    // nothing to confirm, and through confirmedUpgrade otherwise.
    const std::weak_ptr<bool> alive = alive_;
    auto sending = signedSend<data::MutationResponse>(app, cancel, [&](const Credentials& to) {
        return requests::upgradeService(to.token, to.site, order.service.id, order.targetProductId,
                                        order.targetPlanId, order.startNowConsent);
    });
    auto answer = co_await std::move(sending);
    if (!answer.ok()) co_return answer.failure<std::monostate>();
    if (alive.expired() || !app) co_return Outcome(std::monostate{});
    const data::MutationResponse& reply = answer.value();
    // Stands before the cancel test on purpose: the backend has already answered the upgrade, so
    // the account takes over what the reply says has changed even when the caller no longer waits.
    app->account.applyRefresh(reply.refresh);
    if (cancel.isCancelled()) co_return data::ApiCancelled{};
    // The success message appears only when handleNeedsPayment reports that no payment is due. The
    // previewed gross and currency go along for a reply that lacks its own.
    if (!handleNeedsPayment(reply, fallback, currency, std::nullopt)) {
        toast(ToastMessage::Kind::Success, text("toast_upgrade_done"));
    }
    // From here on only `app` is used, so the flow itself needs no further test. The two loads run
    // one after the other, and what they return does not alter the outcome.
    auto subscription = app->account.refreshSubscription();
    co_await std::move(subscription);
    // The app can go away during the first load, so it is tested again before the second.
    if (!app) co_return Outcome(std::monostate{});
    auto servicesLoad = app->account.refreshServices();
    co_await std::move(servicesLoad);
    co_return Outcome(std::monostate{});
}

}  // namespace nimbra::billing
