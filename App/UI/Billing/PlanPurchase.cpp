// The billing flow's plan purchase: the checkout of a paid plan, the order of any plan.
#include <algorithm>
#include <utility>

#include "App/AppServices.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/PurchaseCheckout.hpp"
#include "App/UI/Billing/SignedSend.hpp"

namespace nimbra::billing {

using app::ToastMessage;
using data::ApiError;

// A plan that is not "free" and has a price above 0 opens a checkout and runs its start().
// Everything else goes out at once through directOrder(): a "free" plan even when it lists a
// price, a plan without prices, a price of 0.
QCoro::Task<> BillingFlow::purchase(data::Product product, data::Plan plan, std::string currency,
                                    bool startNowConsent, core::CancelToken cancel) {
    const auto& prices = plan.prices;
    auto chosen = std::find_if(prices.begin(), prices.end(), [&](const data::Price& price) {
        return price.currency == currency;
    });
    // Falls back to the first price of the list. With prices in EUR and USD and a `currency` of
    // "GBP", the EUR entry is chosen and sends the plan to the checkout, while `ownPrice` stays
    // null. An empty list leaves `price` null as well.
    if (chosen == prices.end()) chosen = prices.begin();
    const data::Price* price = chosen == prices.end() ? nullptr : &*chosen;
    // A price in another currency decides the road only: its amount is not one in `currency`.
    const data::Price* ownPrice = price && price->currency == currency ? price : nullptr;

    if (plan.type != "free" && price && price->price > 0) {
        // Read before `plan` is moved into the checkout below, because `ownPrice` points into its
        // price list.
        std::optional<double> fullPrice;
        if (ownPrice && ownPrice->display) fullPrice = ownPrice->display->fullAmount;
        auto checkout =
            std::make_shared<PurchaseCheckout>(services_, std::move(product), std::move(plan),
                                               std::move(currency), startNowConsent, fullPrice);
        // Has to come before start(): without the flow the checkout's ask() answers as cancelled,
        // and no price would ever be fetched.
        checkout->setBilling(this);
        setCheckout(checkout);
        // The callback holds the checkout weakly, so a cancel that comes after the checkout was
        // dropped finds nothing to do.
        const auto registration =
            cancel.onCancel([weak = std::weak_ptr<PurchaseCheckout>(checkout)] {
                if (const auto open = weak.lock()) open->cancel();
            });
        auto starting = checkout->start();
        // The local `checkout` keeps the object alive through this wait, even if closeCheckout()
        // or another purchase replaces it in the flow meanwhile.
        co_await std::move(starting);
        co_return;
    }

    if (!app_) co_return;
    std::optional<double> fallback;
    // Only an amount in the order's own currency is passed on: 5 EUR must not turn up as 5 in a
    // USD order.
    if (ownPrice) fallback = ownPrice->price;
    const std::string doneKey = plan.type == "free" ? "toast_trial_active" : "toast_purchase_done";
    // The last field, where placeOrder() puts the applied promo code, stays empty on this road.
    requests::TariffOrder order{product.id,      plan.id, currency, services_.identity.id(),
                                startNowConsent, {}};
    startAction();
    auto action = directOrder(app_, std::move(order), fallback, doneKey, cancel);
    auto ordering = run(std::move(action));
    co_await std::move(ordering);
}

QCoro::Task<BillingFlow::Outcome> BillingFlow::directOrder(QPointer<app::AppState> app,
                                                           requests::TariffOrder order,
                                                           std::optional<double> fallback,
                                                           std::string doneKey,
                                                           core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    // Copied before `order` is moved into sendOrder(), since finishOrder() needs it after the
    // answer.
    const std::string currency = order.currency;
    auto sending = sendOrder(app, std::move(order), cancel);
    auto answer = co_await std::move(sending);
    // A failed or cancelled answer becomes the outcome of the action handed to run(); no toast is
    // raised here.
    if (!answer.ok()) co_return answer.failure<std::monostate>();
    // The order has gone through but there is nobody left to show it to, so this still counts as
    // success. `alive` is tested before any member is used.
    if (alive.expired() || !app) co_return Outcome(std::monostate{});
    auto finishing = finishOrder(app, std::move(answer).value(), fallback, currency, std::nullopt,
                                 std::move(doneKey));
    co_await std::move(finishing);
    co_return Outcome(std::monostate{});
}

QCoro::Task<> BillingFlow::placeOrder(std::shared_ptr<PurchaseCheckout> checkout,
                                      core::CancelToken cancel) {
    if (!app_ || !checkout || !checkout->payable()) co_return;
    const std::weak_ptr<bool> alive = alive_;
    QPointer<app::AppState> app = app_;
    // Code and preview are copied before the wait, so the answer is judged by what was sent even
    // if the checkout changes meanwhile.
    const std::optional<std::string> code = checkout->appliedCode();
    const std::optional<data::TaxPreview> preview = checkout->preview();
    // Each later return that skips setBusy(false) is taken only when the flow itself is gone.
    setBusy(true);
    auto sending = sendOrder(
        app,
        {checkout->product().id, checkout->plan().id, checkout->currency(), services_.identity.id(),
         checkout->startNowConsent(), code.value_or(std::string())},
        cancel);
    auto answer = co_await std::move(sending);
    if (alive.expired()) co_return;
    if (answer.ok()) {
        // Closes the sheet before the payment step. The `checkout` parameter still holds the
        // object, so its currency can be read below.
        setCheckout(nullptr);
        if (app) {
            std::optional<double> fallback;
            std::optional<PurchaseDiscount> discount;
            if (preview) {
                // The expected amount is the gross of the preview the user saw, not the plan's
                // list price.
                fallback = preview->gross;
                discount = PurchaseDiscount::from(*preview, services_.localization);
            }
            auto finishing =
                finishOrder(app, std::move(answer).value(), fallback, checkout->currency(),
                            std::move(discount), "toast_purchase_done");
            co_await std::move(finishing);
            if (alive.expired()) co_return;
        }
    } else if (answer.failed()) {
        const ApiError& error = answer.error();
        const std::string failure = error.code.empty() ? std::string("unknown") : error.code;
        // The checkout stays open for a refused code: it asks for the price without it and shows
        // the refusal. If no code was sent, a "coupon_" error goes on to the branches below.
        if (failure.starts_with("coupon_") && code && !code->empty()) {
            auto refusing = checkout->couponFailedAtPurchase(error.message);
            co_await std::move(refusing);
            if (alive.expired()) co_return;
        } else if (data::storeKindFromErrorCode(failure)) {
            setCheckout(nullptr);
            showStoreNotice(failure);
        } else if (failure == "free_used") {
            // The server's own message wins when it is there and not empty.
            toast(ToastMessage::Kind::Error, error.message && !error.message->empty()
                                                 ? *error.message
                                                 : text("err_free_used"));
        } else {
            // The text key is built from the error code; an empty code was turned into "unknown"
            // above, giving "err_unknown".
            toast(ToastMessage::Kind::Error, text("err_" + failure));
        }
    }
    // A cancelled order shows nothing.
    setBusy(false);
}

QCoro::Task<data::ApiResult<data::MutationResponse>> BillingFlow::sendOrder(
    QPointer<app::AppState> app, requests::TariffOrder order, core::CancelToken cancel) {
    // The lambda refers to `order` in this coroutine's frame, so the wait has to stay in this
    // function; handing the task out unawaited would leave the reference dangling.
    auto sending = signedSend<data::MutationResponse>(app, cancel, [&](const Credentials& to) {
        return requests::purchaseTariff(to.token, to.site, order);
    });
    co_return co_await std::move(sending);
}

QCoro::Task<> BillingFlow::finishOrder(QPointer<app::AppState> app, data::MutationResponse answer,
                                       std::optional<double> fallback, std::string currency,
                                       std::optional<PurchaseDiscount> discount,
                                       std::string doneKey) {
    // `app` is used here without a check, so callers must test it right before the call, as
    // directOrder() and placeOrder() do.
    app->account.applyRefresh(answer.refresh);
    // The success toast appears only when no payment is outstanding; otherwise
    // handleNeedsPayment() has taken over.
    if (!handleNeedsPayment(answer, fallback, std::move(currency), std::move(discount))) {
        toast(ToastMessage::Kind::Success, text(doneKey));
    }
    co_await app->account.refreshSubscription();
    // The application state may go away during the first refresh. No member of the flow is touched
    // after that wait, so only `app` is tested again.
    if (!app) co_return;
    co_await app->account.refreshServices();
}

void BillingFlow::closeCheckout() {
    setCheckout(nullptr);
}

void BillingFlow::setCheckout(std::shared_ptr<PurchaseCheckout> value) {
    // Setting the same checkout again must stop here, or the cancel below would end the requests
    // of the checkout that stays.
    if (checkout_ == value) return;
    // The one replaced stops asking for prices nobody sees.
    if (checkout_) checkout_->cancel();
    checkout_ = std::move(value);
    emit changed();
}

}  // namespace nimbra::billing
