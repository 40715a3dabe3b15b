/*
 * Checks the account part of the app state, from balances, purchases, devices and products to
 * removing a device and cancelling an invoice, against scripted backend answers. Tests sign in
 * first and stop polling, so that a background refresh cannot change the lists or the request
 * counts, and where they script an answer they do so after that. They then await the operation and
 * compare the lists held, the toast shown and the requests recorded. A failed operation has to
 * leave the lists already held as they were.
 */
#include <gtest/gtest.h>

#include "tests/app/AppStateFixture.hpp"

#include <algorithm>

namespace nimbra::app {
namespace {

using namespace test;

// Must be the id of one of the account's seeded devices, as the kick test expects the list to lose
// it.
constexpr const char* pixel = "764229dd-1ed9-4d26-a419-4ecdee0a3b42";

Rule json(std::string method, std::string path, std::string body, int status = 200) {
    auto out = answering("backend", std::move(method), std::move(path), status);
    out.body = std::move(body);
    out.contentType = "application/json";
    return out;
}

// Sorted: the account's seeded devices and this one, which the subscription request at start-up
// made known to the service.
std::vector<std::string> deviceIds(const AppState& vm) {
    std::vector<std::string> ids;
    for (const auto& device : vm.account.deviceList()) ids.push_back(device.deviceId);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// An absent list means "not carried" and leaves the held one alone, while an empty vector is
// carried and clears it. The tests below depend on that difference.
data::RefreshBundle bundle(std::optional<std::vector<data::Service>> services,
                           std::optional<std::vector<data::Purchase>> purchases,
                           std::optional<std::vector<data::Balance>> balance) {
    data::RefreshBundle out;
    out.services = std::move(services);
    out.purchases = std::move(purchases);
    out.balance = std::move(balance);
    return out;
}

std::string toastText(const AppState& vm) {
    // No toast gives an empty text, so a table of cases can state "no toast" as "".
    return vm.root.toast() ? vm.root.toast()->text.toStdString() : std::string();
}

using AccountDataTest = AppStateTest;

TEST_F(AccountDataTest, AFailedBalanceLoadKeepsWhatIsShownOrFillsAnEmptyListFromTheCache) {
    // The two lists differ in currency and amount, so the result shows which source it came from.
    const std::vector<data::Balance> shown{{"EUR", 1}};
    const std::vector<data::Balance> cached{{"RUB", 2}};
    struct Case {
        const char* name;
        std::vector<data::Balance> held;
        std::optional<std::vector<data::Balance>> cache;
        std::vector<data::Balance> expected;
    };
    const std::vector<Case> cases{
        {"held entries stay, the cache is not read", shown, cached, shown},
        {"an empty list takes the cache", {}, cached, cached},
        {"an empty list without a cache stays empty", {}, std::nullopt, {}},
    };
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    // Scripted after the sign-in, so that the sign-in itself does not meet the error.
    service->setRules({answering("backend", "GET", "/v1/balance", 500)}, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the held list for the case. Even an empty `held` is carried by the bundle, so it
        // clears what the case before left.
        vm.account.applyRefresh(bundle(std::nullopt, std::nullopt, c.held));
        // Emptied after the bundle is applied, so the cache holds what the case names and nothing
        // from before.
        settings->remove("cache_balances");
        if (c.cache) services.cache.saveBalances(*c.cache);

        await(vm.account.refreshBalance());

        EXPECT_EQ(vm.account.balances(), c.expected);
        // A status of 500 is still an answer from the server, so it must not count as being
        // offline, and this load fails without telling the user.
        EXPECT_FALSE(vm.account.offline());
        EXPECT_FALSE(vm.root.toast());
    }
}

TEST_F(AccountDataTest, ARefreshBundleReplacesOnlyTheListsItCarries) {
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    await(vm.account.loadPurchases());
    const auto balances = vm.account.balances();
    const auto purchases = vm.account.purchases();
    // With empty lists at the start, "kept" could not be told from "cleared" further down.
    ASSERT_FALSE(balances.empty());
    ASSERT_FALSE(purchases.empty());

    // No bundle at all changes nothing.
    vm.account.applyRefresh(std::nullopt);
    EXPECT_EQ(vm.account.purchases(), purchases);

    data::Service service;
    service.id = "s-1";
    service.status = "active";
    vm.account.applyRefresh(bundle(std::vector{service}, std::nullopt, std::nullopt));
    EXPECT_EQ(vm.account.services(), std::vector{service});
    EXPECT_EQ(vm.account.purchases(), purchases);
    EXPECT_EQ(vm.account.balances(), balances);

    // The purchases are carried but empty, so they are cleared, while the services from the bundle
    // before and the first balances stay.
    vm.account.applyRefresh(bundle(std::nullopt, std::vector<data::Purchase>{}, std::nullopt));
    EXPECT_TRUE(vm.account.purchases().empty());
    EXPECT_EQ(vm.account.services(), std::vector{service});
    EXPECT_EQ(vm.account.balances(), balances);
}

TEST_F(AccountDataTest, DevicesAndTheCatalogueLoadAndAFailureKeepsThem) {
    auto& vm = signedIn();
    vm.refresh.stopPolling();

    await(vm.account.loadDevices());
    await(vm.account.loadProducts());
    // Three seeded devices and this one.
    EXPECT_EQ(deviceIds(vm).size(), 4u);
    EXPECT_FALSE(vm.account.products().empty());
    ASSERT_TRUE(vm.account.personalCoupon());
    const auto devices = vm.account.deviceList();
    const auto coupon = vm.account.personalCoupon();
    for (const auto& request : service->requests("backend")) {
        if (request.path == "/v1/devices" || request.path == "/v1/products") {
            EXPECT_EQ(request.query, "device_id=" + services.identity.id());
        }
    }

    service->setRules({answering("backend", "GET", "/v1/devices", 500),
                       answering("backend", "GET", "/v1/products", 500)},
                      false);
    await(vm.account.loadDevices());
    await(vm.account.loadProducts());
    EXPECT_EQ(vm.account.deviceList(), devices);
    EXPECT_EQ(vm.account.personalCoupon(), coupon);

    // The coupon from the first load is still held here, so both answers must clear it: one names
    // none, the other gives a number. The wrong type costs only the coupon and does not fail the
    // load, as the products are replaced too.
    for (const auto* body : {R"({"products": []})", R"({"products": [], "personal_coupon": 5})"}) {
        SCOPED_TRACE(body);
        service->setRules({json("GET", "/v1/products", body)}, false);
        await(vm.account.loadProducts());
        EXPECT_TRUE(vm.account.products().empty());
        EXPECT_FALSE(vm.account.personalCoupon());
    }
}

TEST_F(AccountDataTest, KickingADeviceRemovesItTellsTheUserAndReloadsTheList) {
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    await(vm.account.loadDevices());
    ASSERT_EQ(deviceIds(vm).size(), 4u);
    // Earlier steps have already loaded the list, so the reload is measured as a difference.
    const auto loadsBefore = requestsTo("backend", "GET", "/v1/devices");

    await(vm.account.kickDevice(pixel));

    EXPECT_EQ(requestsTo("backend", "DELETE", std::string("/v1/devices/") + pixel), 1u);
    EXPECT_EQ(toastText(vm), text("toast_device_unlinked"));
    EXPECT_EQ(vm.root.toast()->kind, ToastMessage::Kind::Success);
    EXPECT_EQ(requestsTo("backend", "GET", "/v1/devices"), loadsBefore + 1);
    // Sorted at run time, because this device's id is not a constant and its place among the
    // others is not known beforehand.
    auto expected =
        std::vector<std::string>{"83455b5c-371d-4842-be85-bbb03fa923e5",
                                 "ec779b99-55e8-4394-94a4-e6e165104434", services.identity.id()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(deviceIds(vm), expected);
}

TEST_F(AccountDataTest, KickingAnUnlistedDeviceStillConfirmsAndReloads) {
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    await(vm.account.loadDevices());
    const auto ids = deviceIds(vm);
    const auto loadsBefore = requestsTo("backend", "GET", "/v1/devices");
    // The service is made to accept an id that is not in the list: success is judged by its
    // answer, not by whether a row disappeared.
    service->setRules({json("DELETE", "/v1/devices/gone", R"({"ok": true})")}, false);

    await(vm.account.kickDevice("gone"));

    EXPECT_EQ(toastText(vm), text("toast_device_unlinked"));
    EXPECT_EQ(requestsTo("backend", "GET", "/v1/devices"), loadsBefore + 1);
    // The same devices; this one's last-seen time moved with the subscription refresh.
    EXPECT_EQ(deviceIds(vm), ids);
}

TEST_F(AccountDataTest, AFailedKickShowsTheServerErrorWhateverTheCode) {
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    await(vm.account.loadDevices());
    const auto devices = vm.account.deviceList();
    const auto loadsBefore = requestsTo("backend", "GET", "/v1/devices");
    const auto path = std::string("/v1/devices/") + pixel;
    // A 404 is a failure here too and does not count as "already removed".
    for (const int status : {401, 404, 500}) {
        SCOPED_TRACE(status);
        service->setRules({answering("backend", "DELETE", path, status)}, false);

        await(vm.account.kickDevice(pixel));

        EXPECT_EQ(toastText(vm), text("err_server_error"));
        EXPECT_EQ(vm.root.toast()->kind, ToastMessage::Kind::Error);
        // Whole devices can be compared, last-seen times included, because a failed kick does not
        // reload the list. The count after the loop confirms that for all three rounds.
        EXPECT_EQ(vm.account.deviceList(), devices);
        EXPECT_EQ(vm.root.phase(), Phase::Main);  // a refused token here signs nobody out
    }
    EXPECT_EQ(requestsTo("backend", "GET", "/v1/devices"), loadsBefore);
}

// A credit is told from 0.01 up: 0.009 gives no toast, 0.01 gives "€0.01". The answer's currency
// comes first; without one, the "RUB" passed by the caller is used, so 150 reads "150 ₽". The call
// returns true with or without a toast.
TEST_F(AccountDataTest, ACancelledInvoiceTellsOfACreditFromACentUp) {
    // The English template: "Invoice cancelled. %@ returned to your balance."
    struct Case {
        const char* name;
        std::string answer;  // empty: the service's own answer
        std::string expectedToast;
    };
    // The service's own answer first, while its invoice is still unpaid.
    const std::vector<Case> cases{
        {"no credit", "", ""},
        {"0.009 is a rounding left-over", R"({"credit_returned": 0.009, "currency": "EUR"})", ""},
        {"0.01 is shown", R"({"credit_returned": 0.01, "currency": "EUR"})",
         "Invoice cancelled. €0.01 returned to your balance."},
        {"the caller's currency when the answer names none", R"({"credit_returned": 150})",
         "Invoice cancelled. 150 ₽ returned to your balance."},
    };
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->setRules(c.answer.empty()
                              ? std::vector<Rule>{}
                              : std::vector{json("POST", "/v1/cancel-invoice", c.answer)},
                          false);
        // A toast left from the case before would otherwise be taken for this one's.
        vm.root.dismissToast();

        EXPECT_TRUE(await(vm.account.cancelUnpaidInvoice("10422", "RUB")));

        EXPECT_EQ(toastText(vm), c.expectedToast);
        // The loop keeps the last match, which is this round's request even if earlier ones are
        // still recorded. Without a match `sent` stays empty and the comparison fails.
        std::optional<Json> sent;
        for (const auto& request : service->requests("backend"))
            if (request.method == "POST" && request.path == "/v1/cancel-invoice")
                sent = Json::parse(request.body);
        // The currency is not sent; it serves just to word the toast.
        EXPECT_EQ(sent, Json({{"invoice_id", "10422"}}));
    }
}

TEST_F(AccountDataTest, ACancellationAppliesTheRefreshedLists) {
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    // The answer brings its own "refresh" part, which is applied like any other bundle: the one
    // balance of 99 EUR replaces the list held before.
    service->setRules({json("POST", "/v1/cancel-invoice",
                            R"({"status": "cancelled", "refresh": {"balance": [
                                {"currency": "EUR", "amount": 99}]}})")},
                      false);

    EXPECT_TRUE(await(vm.account.cancelUnpaidInvoice("10422", "EUR")));

    EXPECT_EQ(vm.account.balances(), (std::vector<data::Balance>{{"EUR", 99}}));
}

TEST_F(AccountDataTest, AFailedCancellationShowsTheErrorByItsCode) {
    struct Case {
        Rule rule;
        std::string expectedToast;
    };
    // The expected toasts are text keys here, not finished texts. A code the app knows gets its
    // own wording in place of the server's message "paid"; the plain 500 gets the general one.
    const std::vector<Case> cases{
        {json("POST", "/v1/cancel-invoice",
              R"({"error": {"code": "invoice_not_cancellable", "message": "paid"}})", 409),
         "err_invoice_not_cancellable"},
        {answering("backend", "POST", "/v1/cancel-invoice", 500), "err_server_error"},
    };
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    const auto balances = vm.account.balances();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedToast);
        service->setRules({c.rule}, false);

        EXPECT_FALSE(await(vm.account.cancelUnpaidInvoice("10422", "EUR")));

        EXPECT_EQ(toastText(vm), text(c.expectedToast));
        EXPECT_EQ(vm.root.toast()->kind, ToastMessage::Kind::Error);
        EXPECT_EQ(vm.account.balances(), balances);
    }
}

}  // namespace
}  // namespace nimbra::app
