// The billing flow over the real application state against the local service, on the virtual
// clock: invoice payment from the balance, the failure mapping, the invoice's methods, and the
// payment window with its status poll.
#include <functional>

#include <gtest/gtest.h>
#include <httplib.h>

#include "App/Data/Endpoints.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "tests/app/AppStateFixture.hpp"

namespace nimbra::billing {
namespace {

using app::ToastMessage;
using app::test::await;
using data::Json;
using devservice::Rule;
using Kind = ToastMessage::Kind;
using nimbra::test::pumpUntil;

struct Toast {
    Kind kind;
    std::string text;
    bool operator==(const Toast&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Toast& toast) {
    return out << static_cast<int>(toast.kind) << " " << toast.text;
}

class BillingFlowTest : public app::test::AppStateTest {
protected:
    ~BillingFlowTest() override {
        flow_.reset();
        // A poll still sleeping wakes, finds the flow gone and ends.
        clock.advance(BillingFlow::pollInterval);
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    // The flow over the signed-in demo account of "eu"; every toast is recorded.
    BillingFlow& start() {
        auto& vm = signedIn();
        flow_ = std::make_unique<BillingFlow>(services);
        flow_->setApp(&vm);
        QObject::connect(&vm.root, &app::RootState::toastChanged, flow_.get(), [this, &vm] {
            if (vm.root.toast())
                toasts.push_back({vm.root.toast()->kind, vm.root.toast()->text.toStdString()});
        });
        return *flow_;
    }

    // Opens the invoice and waits for its methods (or their failure).
    void open(const std::string& id, double amount) {
        flow_->openPayment(id, amount, "EUR");
        ASSERT_TRUE(pumpUntil([&] {
            return !flow_->payContext() || flow_->invoiceMethods() || flow_->invoiceMethodsError();
        }));
    }

    static Rule answer(std::string method, std::string path, int status, const Json& body) {
        auto out = app::test::answering("backend", std::move(method), std::move(path), status);
        out.body = body.dump();
        out.contentType = "application/json";
        return out;
    }
    static Json error(const std::string& code, std::optional<std::string> message = {}) {
        Json inner{{"code", code}};
        if (message) inner["message"] = *message;
        return Json{{"error", inner}};
    }

    // The bodies the backend got for a path, oldest first.
    std::vector<Json> bodiesOf(std::string_view path) const {
        std::vector<Json> out;
        for (const auto& request : service->requests("backend"))
            if (request.path == path) out.push_back(Json::parse(request.body));
        return out;
    }

    // On any backend host: a connection the service closed moves a request to a proxy, and a GET
    // that may have arrived is sent again.
    std::size_t onBackend(std::string_view method, std::string_view path) const {
        std::size_t n = 0;
        for (const auto& request : service->requests())
            n += request.role.starts_with("backend") && request.method == method &&
                 request.path == path;
        return n;
    }
    std::size_t statusChecks() const { return onBackend("GET", "/v1/invoice-status"); }

    static data::PaymentMethod method(std::string id, std::string kind) {
        data::PaymentMethod out;
        out.id = std::move(id);
        out.kind = std::move(kind);
        return out;
    }

    std::string siteBase() const { return service->roleBase("site-eu"); }

    std::unique_ptr<BillingFlow> flow_;
    std::vector<Toast> toasts;
};

TEST_F(BillingFlowTest, FullPaymentFromTheBalance) {
    auto& flow = start();
    open("10457", 4.5);
    ASSERT_TRUE(flow.invoiceMethods());
    EXPECT_TRUE(flow.invoiceMethods()->balanceCovers);

    await(flow.payFromBalance());
    EXPECT_EQ(bodiesOf("/v1/pay-invoice-credit"), (std::vector<Json>{{{"invoice_id", "10457"}}}));
    EXPECT_FALSE(flow.payContext());
    EXPECT_FALSE(flow.busy());
    EXPECT_FALSE(flow.actionError());
    EXPECT_EQ(toasts.back(), (Toast{Kind::Success, text("toast_paid")}));
    // The answer's lists and the refresh after it: the balance paid for the invoice.
    ASSERT_EQ(model->account.balances().size(), 1u);
    EXPECT_DOUBLE_EQ(model->account.balances()[0].amount, 8.0);
}

TEST_F(BillingFlowTest, PartPaymentLeavesTheRestOpen) {
    auto& flow = start();
    open("10422", 20);
    EXPECT_FALSE(flow.invoiceMethods()->balanceCovers);

    await(flow.payPartialFromBalance());
    EXPECT_EQ(bodiesOf("/v1/pay-invoice-credit"),
              (std::vector<Json>{{{"invoice_id", "10422"}, {"partial", true}}}));
    EXPECT_EQ(flow.partialResult(), (BillingFlow::PartialPayment{12.5, 7.5, "EUR"}));
    ASSERT_TRUE(flow.payContext());
    EXPECT_EQ(flow.payContext()->invoiceId, "10422");
    EXPECT_FALSE(flow.busy());
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().kind, Kind::Success);
    EXPECT_NE(toasts.back().text.find(data::money(12.5, "EUR")), std::string::npos);
    EXPECT_NE(toasts.back().text.find(data::money(7.5, "EUR")), std::string::npos);
    // The sheet shows the invoice afresh: what is left, and no balance to cover it.
    ASSERT_TRUE(pumpUntil([&] { return flow.invoiceMethods().has_value(); }));
    EXPECT_EQ(requestsTo("backend", "GET", "/v1/invoices/10422/payment-methods"), 2u);
    EXPECT_EQ(flow.invoiceMethods()->amount, 7.5);
}

// Only "paid" settles an invoice: any other answer keeps the choice open, shows it afresh and
// says why.
TEST_F(BillingFlowTest, OnlyAPaidAnswerSettlesTheInvoice) {
    auto& flow = start();
    const struct {
        Json answer;
        Toast toast;
    } cases[] = {
        {{{"status", "needs_payment"}, {"invoice_id", "10457"}},
         {Kind::Info, text("pay_balance_needs_payment")}},
        {{{"status", "redirect"}, {"url", "https://gateway.example/pay/10457"}},
         {Kind::Info, text("pay_balance_redirect")}},
        {{{"status", "partial"}}, {Kind::Info, text("pay_balance_partial")}},
        {{{"status", "pending"}}, {Kind::Warning, text("pay_balance_unconfirmed")}},
        {Json::object(), {Kind::Warning, text("pay_balance_unconfirmed")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        open("10457", 4.5);
        const auto loads = requestsTo("backend", "GET", "/v1/invoices/10457/payment-methods");
        service->setRules({answer("POST", "/v1/pay-invoice-credit", 200, c.answer)}, false);
        for (const auto part : {false, true}) {
            await(part ? flow.payPartialFromBalance() : flow.payFromBalance());
            ASSERT_TRUE(flow.payContext());
            EXPECT_EQ(flow.payContext()->invoiceId, "10457");
            EXPECT_FALSE(flow.actionError());
            EXPECT_FALSE(flow.busy());
            EXPECT_EQ(toasts.back(), c.toast);
            ASSERT_TRUE(pumpUntil([&] { return flow.invoiceMethods().has_value(); }));
        }
        EXPECT_EQ(requestsTo("backend", "GET", "/v1/invoices/10457/payment-methods"), loads + 2);
    }
}

// The user opened another invoice while the first one's payment was under way: its "paid"
// closes nothing of the other.
TEST_F(BillingFlowTest, PaidAnswerClosesOnlyItsOwnInvoice) {
    auto& flow = start();
    for (const bool part : {false, true}) {
        SCOPED_TRACE(part ? "part payment" : "full payment");
        open("10457", 4.5);
        auto paid = answer("POST", "/v1/pay-invoice-credit", 200,
                           {{"status", "paid"}, {"invoice_id", "10457"}});
        paid.delayMs = 300;
        service->setRules({paid}, false);
        auto paying = part ? flow.payPartialFromBalance() : flow.payFromBalance();
        ASSERT_TRUE(pumpUntil([&] { return !bodiesOf("/v1/pay-invoice-credit").empty(); }));
        flow.openPayment("10422", 20, "EUR");
        await(std::move(paying));
        EXPECT_EQ(toasts.back(), (Toast{Kind::Success, text("toast_paid")}));
        ASSERT_TRUE(flow.payContext());
        EXPECT_EQ(flow.payContext()->invoiceId, "10422");
    }
}

TEST_F(BillingFlowTest, FailuresOfAnActionAreMapped) {
    auto& flow = start();
    const struct {
        Rule rule;
        std::optional<std::string> actionError;
        std::optional<Toast> toast;
        std::optional<data::StoreKind> store;
    } cases[] = {
        {answer("POST", "/v1/pay-invoice-credit", 409,
                error("free_used", "Only one trial per account.")),
         "free_used", Toast{Kind::Error, "Only one trial per account."}, std::nullopt},
        {answer("POST", "/v1/pay-invoice-credit", 409, error("free_used", "")), "free_used",
         Toast{Kind::Error, text("err_free_used")}, std::nullopt},
        {answer("POST", "/v1/pay-invoice-credit", 409, error("insufficient_balance")),
         "insufficient_balance", Toast{Kind::Error, text("err_insufficient_balance")},
         std::nullopt},
        {app::test::closing("backend", "POST", "/v1/pay-invoice-credit"), "network",
         Toast{Kind::Error, text("err_network")}, std::nullopt},
        {answer("POST", "/v1/pay-invoice-credit", 409, error("managed_by_google_play")),
         std::nullopt, std::nullopt, data::StoreKind::googlePlay},
        {answer("POST", "/v1/pay-invoice-credit", 409, error("managed_by_huawei")), std::nullopt,
         std::nullopt, data::StoreKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule.body.value_or("closed"));
        flow.setStoreNotice(std::nullopt);
        open("10457", 4.5);
        service->setRules({c.rule}, false);
        const auto shown = toasts.size();
        const auto servicesLoads = requestsTo("backend", "GET", "/v1/services");
        await(flow.payFromBalance());
        EXPECT_EQ(flow.actionError(), c.actionError);
        EXPECT_FALSE(flow.busy());
        EXPECT_EQ(flow.storeNotice(), c.store);
        if (c.toast) {
            ASSERT_EQ(toasts.size(), shown + 1);
            EXPECT_EQ(toasts.back(), *c.toast);
            EXPECT_TRUE(flow.payContext());
        } else {
            // A store manages it: the choice closes, the notice shows, the services reload.
            EXPECT_EQ(toasts.size(), shown);
            EXPECT_FALSE(flow.payContext());
            EXPECT_TRUE(pumpUntil(
                [&] { return requestsTo("backend", "GET", "/v1/services") > servicesLoads; }));
        }
    }
}

// The caller gave up on the payment (its sheet closed): nothing is shown for it.
TEST_F(BillingFlowTest, CancelledPaymentShowsNothing) {
    auto& flow = start();
    for (const bool part : {false, true}) {
        SCOPED_TRACE(part ? "part payment" : "full payment");
        open("10457", 4.5);
        service->setRules({app::test::delayed("backend", "POST", "/v1/pay-invoice-credit", 2000)},
                          false);
        const auto shown = toasts.size();
        const auto sent = bodiesOf("/v1/pay-invoice-credit").size();
        core::CancelToken cancel;
        auto paying = part ? flow.payPartialFromBalance(cancel) : flow.payFromBalance(cancel);
        ASSERT_TRUE(pumpUntil([&] { return bodiesOf("/v1/pay-invoice-credit").size() > sent; }));
        cancel.cancel();
        await(std::move(paying));
        EXPECT_EQ(toasts.size(), shown);
        EXPECT_FALSE(flow.actionError());
        EXPECT_FALSE(flow.busy());
        EXPECT_TRUE(flow.payContext());
    }
}

// The fallback amount and discount are in the fallback's currency: an invoice named in another
// one gets neither.
TEST_F(BillingFlowTest, AnswerThatNeedsPaymentOpensTheInvoice) {
    auto& flow = start();
    const PurchaseDiscount sale{1, "Sale"};
    const struct {
        std::optional<double> gross;
        std::optional<std::string> currency;
        std::optional<double> fallback;
        std::optional<std::string> fallbackCurrency;
        double amount;
        std::string shownCurrency;
        bool discounted;
    } cases[] = {
        {0, "", 9.99, "USD", 9.99, "", true},
        {5, std::nullopt, 9.99, "USD", 5, "USD", true},
        {std::nullopt, "USD", 9.99, "USD", 9.99, "USD", true},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, "", true},
        // A purchase priced in euros answered in dollars, an upgrade answered in roubles.
        {std::nullopt, "USD", 9.99, "EUR", 0, "USD", false},
        {0, "RUB", 4.99, "EUR", 0, "RUB", false},
        {12, "RUB", 4.99, "EUR", 12, "RUB", false},
        {std::nullopt, "RUB", 4.99, std::nullopt, 0, "RUB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.gross.value_or(-1)) + " " + c.currency.value_or("-") + " " +
                     c.fallbackCurrency.value_or("-"));
        data::MutationResponse answer;
        answer.status = "needs_payment";
        answer.invoiceId = "10457";
        answer.gross = c.gross;
        answer.currency = c.currency;
        answer.tax = 0.95;
        answer.taxRate = 0.19;
        EXPECT_TRUE(flow.handleNeedsPayment(answer, c.fallback, c.fallbackCurrency, sale));
        EXPECT_EQ(flow.payContext(),
                  (PaymentContext{
                      "10457", c.amount, c.shownCurrency, 0, 0.95, 0.19, c.discounted ? 1.0 : 0.0,
                      c.discounted ? std::optional<std::string>("Sale") : std::nullopt}));
    }

    flow.dismissPayment();
    data::MutationResponse answer;
    answer.status = "paid";
    answer.invoiceId = "10457";
    EXPECT_FALSE(flow.handleNeedsPayment(answer, 1, "EUR", std::nullopt));
    answer.status = "needs_payment";
    answer.invoiceId.reset();
    EXPECT_FALSE(flow.handleNeedsPayment(answer, 1, "EUR", std::nullopt));
    EXPECT_FALSE(flow.payContext());
}

// A balance payment's answer that lands after the user opened another invoice shows nothing on
// that invoice's choice.
TEST_F(BillingFlowTest, BalanceAnswerForALeftInvoiceShowsNothing) {
    auto& flow = start();
    const struct {
        bool part;
        int status;
        Json body;
    } cases[] = {
        {true, 200, {{"status", "partial"}, {"applied", 12.5}, {"remaining", 7.5}}},
        {true, 409, error("insufficient_balance")},
        {true, 200, {{"status", "pending"}}},
        {false, 200, {{"status", "needs_payment"}, {"invoice_id", "10422"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        open("10422", 20);
        auto slow = answer("POST", "/v1/pay-invoice-credit", c.status, c.body);
        slow.delayMs = 300;
        service->setRules({slow}, false);
        const auto sent = bodiesOf("/v1/pay-invoice-credit").size();
        auto paying = c.part ? flow.payPartialFromBalance() : flow.payFromBalance();
        ASSERT_TRUE(pumpUntil([&] { return bodiesOf("/v1/pay-invoice-credit").size() > sent; }));
        flow.openPayment("10457", 4.5, "EUR");
        const auto shown = toasts.size();
        await(std::move(paying));
        ASSERT_TRUE(flow.payContext());
        EXPECT_EQ(flow.payContext()->invoiceId, "10457");
        EXPECT_FALSE(flow.partialResult());
        EXPECT_FALSE(flow.actionError());
        EXPECT_FALSE(flow.busy());
        EXPECT_EQ(toasts.size(), shown);
    }
}

TEST_F(BillingFlowTest, InvoiceMethodsBelongToTheOpenInvoice) {
    auto& flow = start();
    // The answer for an invoice the user already left is dropped.
    service->setRules(
        {app::test::delayed("backend", "GET", "/v1/invoices/10457/payment-methods", 300)}, false);
    flow.openPayment("10457", 4.5, "EUR");
    flow.openPayment("10422", 20, "EUR");
    ASSERT_TRUE(pumpUntil([&] { return flow.invoiceMethods().has_value(); }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(flow.invoiceMethods()->amount, 20);

    // An invoice that can no longer be paid closes the choice.
    service->setRules(
        {answer("GET", "/v1/invoices/10457/payment-methods", 409, error("not_pending"))}, false);
    flow.openPayment("10457", 4.5, "EUR");
    ASSERT_TRUE(pumpUntil([&] { return !flow.payContext(); }));
    EXPECT_EQ(toasts.back(), (Toast{Kind::Info, text("err_not_pending")}));
    EXPECT_FALSE(flow.invoiceMethodsError());

    service->setRules(
        {answer("GET", "/v1/invoices/10457/payment-methods", 409, error("invoice_locked"))}, false);
    open("10457", 4.5);
    EXPECT_EQ(flow.invoiceMethodsError(), "invoice_locked");
    EXPECT_TRUE(flow.payContext());
}

TEST_F(BillingFlowTest, GatewayPageIsPolledUntilPaid) {
    auto& flow = start();
    open("10457", 4.5);
    await(flow.payWithMethod(method("stripe", "stripe")));
    ASSERT_TRUE(flow.paymentWindow());
    EXPECT_EQ(flow.paymentWindow()->url, siteBase() + "/invoices/10457/pay/stripe?embed=1");
    EXPECT_EQ(flow.paymentWindow()->invoiceId, "10457");
    EXPECT_EQ(flow.paymentWindow()->domainLabel, data::Endpoints::hostOf(siteBase()));
    EXPECT_EQ(flow.paymentWindow()->sheet().url, flow.paymentWindow()->url);
    EXPECT_FALSE(flow.payContext());
    EXPECT_FALSE(flow.busy());

    // The first check comes 3 s after the window opened, not at once.
    clock.advance(std::chrono::milliseconds(2900));
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(statusChecks(), 0u);
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(pumpUntil([&] { return statusChecks() == 1; }));

    // Paid on the gateway: the next check closes the window with one toast.
    httplib::Client gateway(service->roleBase("gateway"));
    ASSERT_EQ(gateway.Post("/pay/10457", "", "application/x-www-form-urlencoded")->status, 200);
    const auto shown = toasts.size();
    ASSERT_TRUE(runUntil([&] { return !flow.paymentWindow(); }));
    ASSERT_EQ(toasts.size(), shown + 1);
    EXPECT_EQ(toasts.back(), (Toast{Kind::Success, text("toast_paid")}));
    // The poll has ended.
    const auto checks = statusChecks();
    clock.advance(BillingFlow::pollInterval * 2);
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(statusChecks(), checks);
}

TEST_F(BillingFlowTest, MethodKindChoosesThePage) {
    auto& flow = start();
    const struct {
        data::PaymentMethod method;
        std::string page;
    } cases[] = {
        {method("paypal", "paypal"), siteBase() + "/invoices/10457/pay/paypal?embed=1"},
        {method("stripe", "Stripe"), siteBase() + "/invoices/10457?pay=true&embed=1"},
        {method("cash", "invoice"), siteBase() + "/invoices/10457?pay=true&embed=1"},
        {method("sepa", "redirect"), service->roleBase("gateway") + "/pay/10457"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method.kind);
        open("10457", 4.5);
        await(flow.payWithMethod(c.method));
        ASSERT_TRUE(flow.paymentWindow());
        EXPECT_EQ(flow.paymentWindow()->url, c.page);
        EXPECT_EQ(flow.paymentWindow()->domainLabel, data::Endpoints::hostOf(siteBase()));
    }
    EXPECT_EQ(bodiesOf("/v1/pay-invoice-gateway"),
              (std::vector<Json>{{{"invoice_id", "10457"}, {"gateway_id", "sepa"}}}));
    // Opening a window cancelled the earlier polls: one check per interval.
    const auto before = statusChecks();
    clock.advance(BillingFlow::pollInterval);
    ASSERT_TRUE(pumpUntil([&] { return statusChecks() == before + 1; }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(statusChecks(), before + 1);
}

// A payment address from the backend opens only when it is https (or the local service's
// loopback http); the invoice page opens in place of any other.
TEST_F(BillingFlowTest, UnsafeRedirectAddressOpensTheInvoicePage) {
    auto& flow = start();
    for (const char* url : {"http://gateway.example/pay/10457", "javascript:alert(1)",
                            "file:///etc/passwd", "/pay/10457", "https://user:pw@gw.example/pay"}) {
        SCOPED_TRACE(url);
        open("10457", 4.5);
        service->setRules({answer("POST", "/v1/pay-invoice-gateway", 200,
                                  {{"status", "redirect"}, {"url", url}})},
                          false);
        await(flow.payWithMethod(method("sepa", "redirect")));
        ASSERT_TRUE(flow.paymentWindow());
        EXPECT_EQ(flow.paymentWindow()->url, siteBase() + "/invoices/10457?pay=true&embed=1");
        EXPECT_FALSE(flow.actionError());
    }
}

TEST_F(BillingFlowTest, InvoiceIdThatIsNoNumberOpensNoPage) {
    auto& flow = start();
    flow.openPayment("10457/../../admin", 4.5, "EUR");
    ASSERT_TRUE(pumpUntil([&] { return flow.invoiceMethodsError().has_value(); }));
    EXPECT_EQ(flow.invoiceMethodsError(), "validation_error");
    for (const char* id : {"10457/../../admin", "abc", "+10457", "10457/../x", "0"}) {
        for (const char* kind : {"stripe", "invoice", "redirect"}) {
            SCOPED_TRACE(std::string(id) + " " + kind);
            flow.openPayment(id, 4.5, "EUR");
            await(flow.payWithMethod(method("m", kind)));
            EXPECT_FALSE(flow.paymentWindow());
            EXPECT_EQ(flow.actionError(), "validation_error");
            EXPECT_EQ(toasts.back(), (Toast{Kind::Error, text("err_validation_error")}));
        }
    }
    // Nothing was asked of the gateway, and nothing is polled.
    EXPECT_TRUE(bodiesOf("/v1/pay-invoice-gateway").empty());
    clock.advance(BillingFlow::pollInterval);
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(statusChecks(), 0u);
}

// The gateway's answer came after the user had moved on: the choice the user is on stays and no
// window opens.
TEST_F(BillingFlowTest, SlowGatewayAnswerOpensNoWindowOnceTheUserMovedOn) {
    auto& flow = start();
    for (const bool other : {true, false}) {
        SCOPED_TRACE(other ? "another invoice opened" : "choice closed");
        open("10457", 4.5);
        service->setRules({app::test::delayed("backend", "POST", "/v1/pay-invoice-gateway", 300)},
                          false);
        const auto sent = bodiesOf("/v1/pay-invoice-gateway").size();
        auto paying = flow.payWithMethod(method("sepa", "redirect"));
        ASSERT_TRUE(pumpUntil([&] { return bodiesOf("/v1/pay-invoice-gateway").size() > sent; }));
        if (other) {
            flow.openPayment("10422", 20, "EUR");
        } else {
            flow.dismissPayment();
        }
        await(std::move(paying));
        EXPECT_FALSE(flow.paymentWindow());
        EXPECT_FALSE(flow.busy());
        if (other) {
            ASSERT_TRUE(flow.payContext());
            EXPECT_EQ(flow.payContext()->invoiceId, "10422");
        } else {
            EXPECT_FALSE(flow.payContext());
        }
    }
    clock.advance(BillingFlow::pollInterval);
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(statusChecks(), 0u);
}

// Signing out leaves nothing of the account's billing behind, and its poll stops.
TEST_F(BillingFlowTest, SignOutClearsTheFlow) {
    auto& flow = start();
    open("10457", 4.5);
    await(flow.payOnInvoicePage());
    ASSERT_TRUE(flow.paymentWindow());
    open("10422", 20);
    service->setRules(
        {answer("POST", "/v1/pay-invoice-credit", 409, error("insufficient_balance"))}, false);
    await(flow.payFromBalance());
    ASSERT_TRUE(flow.payContext());
    ASSERT_TRUE(flow.actionError());

    model->sessionController.logout(false);
    EXPECT_FALSE(flow.paymentWindow());
    EXPECT_FALSE(flow.payContext());
    EXPECT_FALSE(flow.actionError());
    EXPECT_FALSE(flow.invoiceMethods());
    ASSERT_TRUE(pumpUntil([&] { return model->root.phase() == app::RootState::Phase::Auth; }));
    const auto checks = statusChecks();
    for (int i = 0; i < 3; ++i) {
        clock.advance(BillingFlow::pollInterval);
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    EXPECT_EQ(statusChecks(), checks);
    EXPECT_FALSE(flow.paymentWindow());
    EXPECT_FALSE(flow.payContext());
}

// An order or a top-up whose answer lands after the account signed out shows the next account
// nothing of it: no payment choice, window, toast or error.
TEST_F(BillingFlowTest, AnswerLandingAfterAResetShowsNothing) {
    auto& flow = start();
    data::Product product;
    product.id = "11";
    data::Plan trial;
    trial.id = "trial";
    trial.type = "free";
    const auto slowOrder = [](int status, const Json& body) {
        auto out = answer("POST", "/v1/purchase-tariff", status, body);
        out.delayMs = 300;
        return out;
    };
    const struct {
        const char* name;
        Rule rule;
        std::string path;
        std::function<QCoro::Task<>()> begin;
    } cases[] = {
        {"order that needs payment",
         slowOrder(200, {{"status", "needs_payment"}, {"invoice_id", "10457"}}),
         "/v1/purchase-tariff", [&] { return flow.purchase(product, trial, "EUR", false); }},
        {"order done", slowOrder(200, {{"status", "active"}}), "/v1/purchase-tariff",
         [&] { return flow.purchase(product, trial, "EUR", false); }},
        {"order refused", slowOrder(409, error("server_busy")), "/v1/purchase-tariff",
         [&] { return flow.purchase(product, trial, "EUR", false); }},
        {"top-up", app::test::delayed("backend", "POST", "/v1/topup", 300), "/v1/topup",
         [&] { return flow.submitTopup(5, "USD", method("stripe", "stripe")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->setRules({c.rule}, false);
        const auto sent = bodiesOf(c.path).size();
        auto running = c.begin();
        ASSERT_TRUE(pumpUntil([&] { return bodiesOf(c.path).size() > sent; }));
        flow.reset();
        const auto shown = toasts.size();
        await(std::move(running));
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_FALSE(flow.payContext());
        EXPECT_FALSE(flow.paymentWindow());
        EXPECT_FALSE(flow.actionError());
        EXPECT_FALSE(flow.busy());
        EXPECT_EQ(toasts.size(), shown);
    }
}

TEST_F(BillingFlowTest, PollEndsAfterItsChecksOrWhenClosed) {
    auto& flow = start();
    open("10457", 4.5);
    await(flow.payOnInvoicePage());
    ASSERT_TRUE(flow.paymentWindow());
    // The clock moves on in steps while each check's answer is still on its way.
    for (int check = 1; check <= BillingFlow::pollChecks; ++check) {
        ASSERT_TRUE(runUntil([&] { return statusChecks() >= std::size_t(check); },
                             std::chrono::milliseconds(500)))
            << check;
    }
    // Each check waits for its answer before the next is timed, so the last ones are let
    // through by moving the clock on until three intervals in a row bring no request. The
    // service counts requests, not checks: the network layer resends a GET whose kept connection
    // closed under it, and a check whose answer is late on the moving clock is asked again, so
    // a loaded machine sees some more than the flow's checks; what counts is that they stop.
    std::size_t checks = statusChecks();
    for (int quiet = 0, round = 0; quiet < 3 && round < 100; ++round) {
        clock.advance(BillingFlow::pollInterval);
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
        const auto now = statusChecks();
        quiet = now == checks ? quiet + 1 : 0;
        checks = now;
    }
    EXPECT_GE(checks, std::size_t(BillingFlow::pollChecks));
    EXPECT_LE(checks, std::size_t(BillingFlow::pollChecks) * 11 / 10);
    clock.advance(BillingFlow::pollInterval * 3);
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(statusChecks(), checks);
    EXPECT_TRUE(flow.paymentWindow());

    // Closed by the user: no further check, the account and then the invoices are reloaded.
    open("10457", 4.5);
    await(flow.payOnInvoicePage());
    const auto purchases = onBackend("GET", "/v1/purchases");
    flow.dismissPaymentWindow();
    EXPECT_FALSE(flow.paymentWindow());
    clock.advance(BillingFlow::pollInterval * 2);
    ASSERT_TRUE(pumpUntil([&] { return onBackend("GET", "/v1/purchases") > purchases; }));
    EXPECT_EQ(statusChecks(), checks);
}

}  // namespace
}  // namespace nimbra::billing
