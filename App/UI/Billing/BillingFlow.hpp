#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include "App/Core/CancelToken.hpp"
#include "App/Data/ApiResult.hpp"
#include "App/Data/Models/Mutation.hpp"
#include "App/Data/Models/Payment.hpp"
#include "App/Data/Models/Service.hpp"
#include "App/Data/Models/StoreKind.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingRequests.hpp"
#include "App/UI/Billing/PriceConfirm.hpp"
#include "App/UI/Billing/PurchaseRules.hpp"
#include "App/UI/WebSheetRequest.hpp"

namespace nimbra::app {
class AppServices;
}

namespace nimbra::billing {

class PurchaseCheckout;

// The open invoice the user is paying; identified by its invoice id.
struct PaymentContext {
    std::string invoiceId;
    double amount = 0;
    // May be empty when nobody knew it.
    std::string currency;
    double net = 0;
    double tax = 0;
    // As the backend sends it: a fraction or a percentage (fmtTaxRate).
    double taxRate = 0;
    double discount = 0;
    std::optional<std::string> discountLabel;

    bool operator==(const PaymentContext&) const = default;
};

// The payment page being shown while its invoice is polled.
struct PaymentWindow {
    // New for every window: the sheet's identity.
    std::string id;
    std::string url;
    std::string invoiceId;
    // The payment host of the user's site, also when the page lies on another host.
    std::string domainLabel;

    // The request of the web sheet that shows it.
    app::WebSheetRequest sheet() const;
    bool operator==(const PaymentWindow&) const = default;
};

// The one entry to every payment: paying an open invoice from the balance (in full or in part) or
// on a payment page whose invoice is polled until paid. The application state's screens call it
// and read what it publishes; each change is followed by changed().
//
// Actions that talk to the backend run through one runner that raises `busy`, clears
// `actionError`, and turns a failure into state and a toast: "free_used" shows the server's own
// message, a "managed_by_" code opens the store notice, any other code the text of "err_" + code,
// anything else "err_unknown". An action whose caller's token was cancelled shows nothing.
//
// Every operation does nothing without the application state (`setApp`); no toast is shown
// without it. Tasks started here re-check after each suspension that the flow and the application
// state still exist, that the account's session they started in has not been reset since, and
// that what they depend on (the invoice, the site) is unchanged. Main thread only.
class BillingFlow : public QObject {
    Q_OBJECT

public:
    // The outcome of a part payment from the balance.
    struct PartialPayment {
        double applied = 0;
        double remaining = 0;
        std::string currency;
        bool operator==(const PartialPayment&) const = default;
    };
    // The site's payment methods and the site id they were fetched for.
    struct SiteMethods {
        std::string site;
        data::SitePaymentMethods methods;
        bool operator==(const SiteMethods&) const = default;
    };

    // A status poll of the payment window asks this often, at most this many times.
    static constexpr core::Clock::Duration pollInterval = std::chrono::seconds(3);
    static constexpr int pollChecks = 200;

    explicit BillingFlow(app::AppServices& services, QObject* parent = nullptr);
    ~BillingFlow() override;

    // The application state's one flow: made on the first ask, linked to the state and handed
    // to it, which owns it from then on.
    static BillingFlow& of(app::AppServices& services, app::AppState& app);

    // The application state; the link is weak: once it is gone, every operation does nothing.
    // Its sign-out resets the flow.
    void setApp(app::AppState* app);
    app::AppState* app() const { return app_.data(); }
    // Forgets everything of the account: the poll, the methods load and the checkout stop, the
    // answers of tasks still under way change nothing here, and all that is published is
    // cleared.
    void reset();

    // ---- published state ----
    // While set, the payment choice for that invoice is shown.
    const std::optional<PaymentContext>& payContext() const { return payContext_; }
    const std::optional<PaymentWindow>& paymentWindow() const { return paymentWindow_; }
    // An action runs; the sheets disable their buttons.
    bool busy() const { return busy_; }
    // The code of the last failed action ("insufficient_balance", "unknown", ...).
    const std::optional<std::string>& actionError() const { return actionError_; }
    // Which store manages the subscription the user tried to change; the notice closes by
    // setting it back to empty.
    const std::optional<data::StoreKind>& storeNotice() const { return storeNotice_; }
    void setStoreNotice(std::optional<data::StoreKind> value);
    const std::optional<data::InvoicePaymentMethods>& invoiceMethods() const {
        return invoiceMethods_;
    }
    const std::optional<std::string>& invoiceMethodsError() const { return invoiceMethodsError_; }
    const std::optional<PartialPayment>& partialResult() const { return partialResult_; }
    const std::optional<SiteMethods>& siteMethodsAnswer() const { return siteMethodsAnswer_; }

    // ---- store notice, site methods, invoice methods ----
    // Shows the notice of the store the code names (none for another code) and refreshes the
    // services.
    void showStoreNotice(const std::string& code);
    // The Google Play product of the first service renewed there that names one.
    std::optional<std::string> googlePlayProductId() const;
    // The currency the site's methods name when they were fetched for the current site, else the
    // site's billing currency; "EUR" without the application state.
    std::string siteCurrency() const;
    // The site's top-up methods in siteCurrency(); empty unless the methods are the current
    // site's.
    std::vector<data::PaymentMethod> topupMethods() const;
    // Fetches the site's methods; a failure keeps the last answer.
    QCoro::Task<> refreshSiteMethods();
    // Loads the payment methods of the open invoice, cancelling a load under way. An invoice the
    // backend no longer lets be paid ("not_pending", "not_found") closes the payment choice.
    void loadInvoiceMethods();

    // ---- invoice payment ----
    // Opens the invoice for payment; without tax details the account's invoices are reloaded
    // when this one is not among them.
    void openPayment(std::string invoiceId, double amount, std::string currency, double net = 0,
                     double tax = 0, double taxRate = 0,
                     std::optional<PurchaseDiscount> discount = std::nullopt);
    // Opens the invoice an answer asks to be paid ("needs_payment" with an invoice id); true
    // when it did.
    bool handleNeedsPayment(const data::MutationResponse& answer,
                            std::optional<double> fallbackAmount,
                            std::optional<std::string> fallbackCurrency,
                            std::optional<PurchaseDiscount> discount);
    void dismissPayment();
    // Pays the open invoice from the balance, in full or in part. Only a "paid" answer settles
    // it (and closes the choice when it is still that invoice's); any other answer keeps the
    // choice open, reloads its methods and says why.
    QCoro::Task<> payFromBalance(core::CancelToken cancel = {});
    QCoro::Task<> payPartialFromBalance(core::CancelToken cancel = {});

    // ---- payment window ----
    // Pays the open invoice with a method: the gateway's page for "stripe" and "paypal", the
    // address the backend hands out for "redirect" (else the invoice page), the invoice page for
    // any other kind.
    QCoro::Task<> payWithMethod(data::PaymentMethod method, core::CancelToken cancel = {});
    QCoro::Task<> payOnInvoicePage();
    // The user closed the window: the poll stops and the account is refreshed.
    void dismissPaymentWindow();

    // ---- plan purchase ----
    // The purchase being checked out; while set, the checkout sheet is shown.
    const std::shared_ptr<PurchaseCheckout>& checkout() const { return checkout_; }
    // The user left the checkout: its requests under way are dropped.
    void closeCheckout();
    // Buys a plan. A paid plan (not "free", priced above 0) gets a checkout, published in place
    // of any earlier one and started: this returns once its first price and any personal
    // coupon are in. Any other plan is ordered at once. A price found only in another currency
    // decides the road but gives no amount: neither the checkout's full price nor the order's
    // fallback amount.
    QCoro::Task<> purchase(data::Product product, data::Plan plan, std::string currency,
                           bool startNowConsent, core::CancelToken cancel = {});
    // Places the checkout's order with the code in force; nothing unless the checkout is
    // payable(). Its failures keep the checkout open (a refused code is shown on it), except
    // for a store's, which closes it for the store notice; `actionError` is left alone.
    QCoro::Task<> placeOrder(std::shared_ptr<PurchaseCheckout> checkout,
                             core::CancelToken cancel = {});

signals:
    void changed();

private:
    // Always returned as an Outcome: a bare std::monostate would be taken for QCoro's own
    // "no value yet".
    using Outcome = data::ApiResult<std::monostate>;
    struct Credentials {
        std::string token;
        std::string site;
    };

    // The runner of an action: startAction() raises `busy` and clears `actionError` before the
    // action's task is made (it starts at once); run() awaits it, maps its failure and lowers
    // `busy`.
    void startAction();
    QCoro::Task<> run(QCoro::Task<Outcome> action);
    // The runner's mapping of a failure to state, toast and store notice.
    void reportFailure(const data::ApiError& error);

    // The access token and the site id read after it; the caller's cancellation once it fired.
    static QCoro::Task<data::ApiResult<Credentials>> credentials(QPointer<app::AppState> app,
                                                                 core::CancelToken cancel);
    // Signs in, then sends the backend request `build` makes from the credentials (defined in
    // SignedSend.hpp).
    template <typename T, typename Build>
    QCoro::Task<data::ApiResult<T>> signedSend(QPointer<app::AppState> app,
                                               core::CancelToken cancel, Build build);
    QCoro::Task<data::ApiResult<data::MutationResponse>> payCredit(QPointer<app::AppState> app,
                                                                   std::string invoiceId,
                                                                   bool partial,
                                                                   core::CancelToken cancel);
    QCoro::Task<Outcome> fullPayment(QPointer<app::AppState> app, PaymentContext context,
                                     core::CancelToken cancel);
    // What a successful answer of a balance payment does.
    QCoro::Task<> applyBalanceAnswer(QPointer<app::AppState> app, PaymentContext context,
                                     data::MutationResponse answer);
    QCoro::Task<Outcome> redirectPayment(QPointer<app::AppState> app, std::string invoiceId,
                                         std::string gatewayId, core::CancelToken cancel);
    QCoro::Task<> loadInvoiceMethodsOf(QPointer<app::AppState> app, std::string invoiceId,
                                       core::CancelToken cancel);

    // Shows the page and polls the invoice; nothing for an address that is not a URL.
    QCoro::Task<> openWindow(std::string page, std::string invoiceId);
    QCoro::Task<> pollInvoice(std::string invoiceId, core::CancelToken cancel);
    std::string paymentBase() const;
    std::optional<std::string> invoicePage(const std::string& invoiceId) const;
    std::optional<std::string> gatewayPage(const std::string& invoiceId,
                                           const std::string& kind) const;

    // Starts work that runs on after its starter returns.
    void detach(QCoro::Task<> task);
    void reloadPurchasesLater(QPointer<app::AppState> app);
    std::string text(std::string_view key) const;
    void toast(app::ToastMessage::Kind kind, const std::string& text);

    void setPayContext(std::optional<PaymentContext> value);
    void setPaymentWindow(std::optional<PaymentWindow> value);
    void setBusy(bool value);
    void setActionError(std::optional<std::string> value);
    void setInvoiceMethods(std::optional<data::InvoicePaymentMethods> value);
    void setInvoiceMethodsError(std::optional<std::string> value);
    void setPartialResult(std::optional<PartialPayment> value);
    void setSiteMethodsAnswer(std::optional<SiteMethods> value);

    // ---- plan purchase ----
    QCoro::Task<Outcome> directOrder(QPointer<app::AppState> app, requests::TariffOrder order,
                                     std::optional<double> fallback, std::string doneKey,
                                     core::CancelToken cancel);
    QCoro::Task<data::ApiResult<data::MutationResponse>> sendOrder(QPointer<app::AppState> app,
                                                                   requests::TariffOrder order,
                                                                   core::CancelToken cancel);
    // What a placed order's answer does: the lists it carries, the invoice it asks to be paid
    // or the toast of `doneKey`, then the subscription and the services afresh.
    QCoro::Task<> finishOrder(QPointer<app::AppState> app, data::MutationResponse answer,
                              std::optional<double> fallback, std::string currency,
                              std::optional<PurchaseDiscount> discount, std::string doneKey);
    void setCheckout(std::shared_ptr<PurchaseCheckout> value);

    app::AppServices& services_;
    QPointer<app::AppState> app_;
    // Held weakly by every task started here, which stops at its next step once it has expired:
    // when the flow goes, and at each reset(), which makes a new one for the next session.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::optional<PaymentContext> payContext_;
    std::optional<PaymentWindow> paymentWindow_;
    bool busy_ = false;
    std::optional<std::string> actionError_;
    std::optional<data::StoreKind> storeNotice_;
    std::optional<data::InvoicePaymentMethods> invoiceMethods_;
    std::optional<std::string> invoiceMethodsError_;
    std::optional<PartialPayment> partialResult_;
    std::optional<SiteMethods> siteMethodsAnswer_;
    std::optional<core::CancelToken> pollTask_;
    std::optional<core::CancelToken> invoiceMethodsTask_;

    // ---- top-up and upgrade ----------------------------------------------------------------
public:
    // A tax or a price at or below this counts as nothing: no confirmation is asked.
    static constexpr double pricedAbove = 0.009;

    // While set, the price waits for the user's confirmation.
    const std::optional<PriceConfirm>& priceConfirm() const { return priceConfirm_; }
    // The user confirmed: the confirmation closes, then its action runs (awaited here).
    QCoro::Task<> confirmPrice();
    // The user declined: the confirmation closes and its action is dropped.
    void dismissPriceConfirm();

    // Tops the balance up. The backend's tax preview comes first: with tax the price waits for
    // confirmation, without it the top-up is made at once. Its invoice opens in the payment
    // window: the address the backend hands out for a redirect, else the gateway's page for
    // "stripe" and "paypal", else the invoice page. An amount outside the top-up rule, and a
    // preview in another currency than the one asked for, end in an error and nothing else.
    QCoro::Task<> submitTopup(double amount, std::string currency, data::PaymentMethod method,
                              core::CancelToken cancel = {});
    // Moves the service to another product (and plan, when given). The backend's price comes
    // first: anything to pay waits for confirmation. An upgrade that must be paid first opens
    // its invoice for payment, else "toast_upgrade_done" shows; either way the subscription and
    // then the services are refreshed.
    QCoro::Task<> upgrade(data::Service service, std::string targetProductId,
                          std::optional<std::string> targetPlanId, bool startNowConsent,
                          core::CancelToken cancel = {});

private:
    struct UpgradeOrder {
        data::Service service;
        std::string targetProductId;
        std::optional<std::string> targetPlanId;
        bool startNowConsent = false;
    };

    QCoro::Task<Outcome> previewTopup(QPointer<app::AppState> app, double amount,
                                      std::string currency, data::PaymentMethod method,
                                      core::CancelToken cancel);
    QCoro::Task<Outcome> createTopup(QPointer<app::AppState> app, double amount,
                                     std::string currency, data::PaymentMethod method,
                                     core::CancelToken cancel);
    // What confirming a top-up runs: the top-up as an action of its own.
    static QCoro::Task<> confirmedTopup(QPointer<BillingFlow> flow, double amount,
                                        std::string currency, data::PaymentMethod method);
    QCoro::Task<Outcome> previewUpgrade(QPointer<app::AppState> app, UpgradeOrder order,
                                        core::CancelToken cancel);
    // `fallback` and `currency` stand in for an invoice answer that names no amount or currency.
    QCoro::Task<Outcome> placeUpgrade(QPointer<app::AppState> app, UpgradeOrder order,
                                      std::optional<double> fallback, std::string currency,
                                      core::CancelToken cancel);
    static QCoro::Task<> confirmedUpgrade(QPointer<BillingFlow> flow, UpgradeOrder order,
                                          std::optional<double> fallback, std::string currency);

    // A confirmation titled by `titleKey` whose total and button show `gross`.
    PriceConfirm priceConfirmOf(std::string_view titleKey,
                                std::vector<std::pair<std::string, std::string>> rows, double gross,
                                const std::string& currency,
                                std::function<QCoro::Task<>()> action) const;
    // The price rows of a taxed price: the price before tax, then the tax with its rate.
    std::vector<std::pair<std::string, std::string>> taxedRows(double net, double tax,
                                                               double taxRate,
                                                               const std::string& currency) const;
    std::string filledText(std::string_view key, std::string argument) const;
    void setPriceConfirm(std::optional<PriceConfirm> value);

    std::optional<PriceConfirm> priceConfirm_;
    // ---- plan purchase ----
    std::shared_ptr<PurchaseCheckout> checkout_;
};

}  // namespace nimbra::billing
