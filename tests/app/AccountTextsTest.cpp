/*
 * Checks the texts and decisions derived from an account: which servers can be chosen, which
 * currency applies, what the footer says about plan, traffic and devices, and which ports a
 * Hysteria server uses. Small builders make the data models, Account owns them, and its data() is
 * handed to AccountTexts; the pay title and the two selected-server functions take their values
 * directly. Where a table's rows describe accounts, a new Account is filled for each row, so
 * nothing carries over. The fixture swaps the process's default time zone around each test,
 * because the expected dates depend on it.
 */
#include "App/State/AccountTexts.hpp"

#include <unicode/timezone.h>

#include <gtest/gtest.h>

namespace nimbra::app {
namespace {

using data::PlanInfo;

// Built on the first call and shared by the tests from then on, so it has to stay const. The table
// of translations is empty and the texts sit in the last table, the place where the Russian test
// puts its English fallbacks. A text expected by a test must have its key here.
const data::TableLocalization& english() {
    static const data::TableLocalization l10n(
        "en", {},
        {
            {"footer_plan", "Plan"},
            {"footer_plan_free", "Free plan"},
            {"footer_plan_until", "Paid until"},
            {"footer_plan_inactive", "Inactive"},
            {"footer_traffic_daily", "Traffic today"},
            {"footer_traffic_total", "Traffic"},
            {"footer_traffic_until", "Traffic until %@"},
            {"account_trial_usage", "%d of %d MB"},
            {"account_trial_usage_gb", "%@ of %@ GB"},
            {"a11y_footer_traffic", "%@: %@"},
            {"footer_devices_of", "%d of %d"},
            {"gate_traffic_title", "Daily traffic used up"},
            {"gate_traffic_title_term", "Trial traffic used up"},
            {"gate_traffic_text", "Come back tomorrow"},
            {"gate_traffic_text_term", "Choose a plan"},
            {"btn_pay", "Pay"},
            {"btn_pay_amount", "Pay %@"},
        });
    return l10n;
}

// The outbound is kept as raw text and not parsed here, which lets a test hold broken JSON such as
// "not json". An unset locked differs from false in the model, though the server list test expects
// both to be selectable.
data::ServerEntry server(std::string id, std::string outbound, std::optional<bool> locked = {}) {
    data::ServerEntry entry;
    // Copied, not moved, because the name on the next line is built from the same id.
    entry.id = id;
    entry.name = "Server " + id;
    entry.country = "de";
    entry.locked = locked;
    entry.outbound = data::RawJSON{std::move(outbound)};
    return entry;
}

data::Service service(std::string status, double price, std::string currency,
                      std::optional<std::string> productName = {}) {
    data::Service out;
    // Has to come before the next line, which moves status away. Two services of the same status
    // get the same id.
    out.id = "s-" + status;
    out.status = std::move(status);
    out.price = price;
    out.currency = std::move(currency);
    out.productName = std::move(productName);
    return out;
}

data::Purchase purchase(double total, std::string currency) {
    data::Purchase out;
    out.id = "p";
    out.total = total;
    out.currency = std::move(currency);
    return out;
}

// Every currency gets the same price of 5, so only the order of the currencies and the plan type
// can make a difference. A type of nullopt is not the same as "free": CatalogCurrency has a row
// for each.
data::Plan plan(std::optional<std::string> type, std::vector<std::string> currencies) {
    data::Plan out;
    out.id = "plan";
    out.type = std::move(type);
    for (auto& currency : currencies) {
        out.prices.push_back(data::Price{std::move(currency), 5, std::nullopt});
    }
    return out;
}

// The state object's account fields, owned; data() lends them out as the texts read them.
struct Account {
    std::optional<data::SubscriptionResponse> subscription;
    std::optional<std::string> gate;
    std::vector<data::Balance> balances;
    std::vector<data::Service> services;
    std::vector<data::Purchase> purchases;
    std::vector<data::Product> products;
    std::string site = "eu";

    // The values are matched to AccountData by position, so their order here must follow its
    // fields. The tests call this again for each check, after the last change to the account, so a
    // result reflects the fields as they are then.
    AccountData data() const {
        return AccountData{subscription, gate, balances, services, purchases, products, site};
    }
    // Creates an empty subscription on the first call and returns the same one afterwards, so a
    // plan, an expiry and devices set one after the other end up together. Calling it is itself a
    // change: an account with no subscription becomes one with an empty subscription. Rows meant
    // to have none must not reach it.
    data::SubscriptionResponse& held() {
        if (!subscription) {
            subscription.emplace();
        }
        return *subscription;
    }
    Account& withPlan(PlanInfo info) {
        held().plan = std::move(info);
        return *this;
    }
    // Appends one product per call, also when the list of plans is empty.
    Account& withCatalog(std::vector<data::Plan> plans) {
        data::Product product;
        product.id = "product";
        product.plans = std::move(plans);
        products.push_back(std::move(product));
        return *this;
    }
};

// Sets the trial flag explicitly, which matters because an unset flag leaves the decision to the
// active service. Limit and used are in megabytes. The footer rows expect an unset used to read as
// 0 and an unset reset as daily.
PlanInfo trial(std::optional<std::int64_t> limit, std::optional<std::int64_t> used = {},
               std::optional<std::string> reset = {}, std::optional<std::string> until = {}) {
    return PlanInfo{true, limit, used, std::move(reset), std::move(until)};
}

// The footer's dates are local; UTC makes them the same on every machine.
class AccountTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must run before the default is replaced, or the zone to restore is lost. createDefault
        // returns a new object that the caller owns, hence the unique_ptr.
        saved_.reset(icu::TimeZone::createDefault());
        // adoptDefault takes ownership of the zone passed to it, so the new object is not deleted
        // here.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Etc/UTC"));
    }
    // release() gives the saved zone up to ICU, which owns it from then on; with get() both ICU
    // and saved_ would delete it.
    void TearDown() override { icu::TimeZone::adoptDefault(saved_.release()); }

private:
    std::unique_ptr<icu::TimeZone> saved_;
};

// Four of the six servers must drop out, each for one reason: locked is true, the type is http,
// the obfs type is not salamander, or the outbound is not JSON. The two that stay are the first
// and the last, so the check on the ids also shows that their order is kept.
TEST_F(AccountTextsTest, ServerListsKeepOnlyWhatTheEngineAcceptsInTheBackendsOrder) {
    Account account;
    // Without a subscription both lists are empty.
    EXPECT_TRUE(AccountTexts::selectableServers(account.data()).empty());
    EXPECT_TRUE(AccountTexts::tunnelServers(account.data()).empty());

    account.held().servers = {
        server("a", R"({"type":"vless","server":"1.2.3.4"})"),
        server("locked", R"({"type":"vless"})", true),
        server("http", R"({"type":"http"})"),
        server("odd-obfs", R"({"type":"hysteria2","obfs":{"type":"other"}})"),
        server("broken", "not json"),
        server("b", R"({"type":"hysteria2","obfs":{"type":"salamander"}})", false),
    };
    std::vector<std::string> ids;
    for (const auto& entry : AccountTexts::selectableServers(account.data())) {
        ids.push_back(entry.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));

    const auto tunnel = AccountTexts::tunnelServers(account.data());
    ASSERT_EQ(tunnel.size(), 2u);
    // Compares the whole entry: id, name, country and the outbound text exactly as it was given,
    // not written out anew from parsed JSON.
    EXPECT_EQ(tunnel[0],
              (vpn::TunnelServer{"a", "Server a", "de", R"({"type":"vless","server":"1.2.3.4"})"}));
    EXPECT_EQ(tunnel[1].id, "b");
    EXPECT_EQ(tunnel[1].outboundJSON, R"({"type":"hysteria2","obfs":{"type":"salamander"}})");
}

// In the first row the account's currency skips EUR 0 and takes RUB, the first balance above zero.
// The shown list drops EUR 0 and moves EUR 7 to the front, while RUB and USD keep their order.
// With only zero balances, USD 0 before EUR 0 gives USD, and the service in RUB is not asked.
// Without balances the account's currency comes from a service with a price, then from an invoice
// with a total, and otherwise there is none.
TEST_F(AccountTextsTest, AccountCurrencyAndBalances) {
    const struct {
        const char* why;
        std::vector<data::Balance> balances;
        std::vector<data::Service> services;
        std::vector<data::Purchase> purchases;
        std::string site;
        std::optional<std::string> account;
        std::vector<data::Balance> shown;
        // The currency for a balance of zero. Without balances it follows the site, not the
        // services: the row with a service in USD on the site "eu" still expects EUR, and "ru"
        // gives RUB.
        std::string zero;
    } cases[] = {
        {"the first positive balance; euro shown first",
         {{"EUR", 0}, {"RUB", 12.5}, {"USD", 3}, {"EUR", 7}},
         {},
         {},
         "eu",
         "RUB",
         {{"EUR", 7}, {"RUB", 12.5}, {"USD", 3}},
         "EUR"},
        {"only zero balances: the first one's currency, none shown",
         {{"USD", 0}, {"EUR", 0}},
         {service("active", 5, "RUB")},
         {},
         "eu",
         "USD",
         {},
         "USD"},
        {"a negative balance is not shown", {{"RUB", -5}}, {}, {}, "eu", "RUB", {}, "RUB"},
        {"no balances: the first service with a price, whatever its status",
         {},
         {service("active", 0, "EUR"), service("cancelled", 10, "USD")},
         {purchase(3, "RUB")},
         "eu",
         "USD",
         {},
         "EUR"},
        {"then the first invoice with a total",
         {},
         {service("active", 0, "EUR")},
         {purchase(0, "USD"), purchase(12, "RUB")},
         "eu",
         "RUB",
         {},
         "EUR"},
        {"nothing at all", {}, {}, {purchase(0, "USD")}, "ru", std::nullopt, {}, "RUB"},
    };
    for (const auto& c : cases) {
        // Adds the row's description to a failure message, which would otherwise only give the
        // line of the check shared by all rows.
        SCOPED_TRACE(c.why);
        Account account;
        account.balances = c.balances;
        account.services = c.services;
        account.purchases = c.purchases;
        account.site = c.site;
        EXPECT_EQ(AccountTexts::accountCurrency(account.data()), c.account);
        EXPECT_EQ(AccountTexts::shownBalances(account.data()), c.shown);
        EXPECT_EQ(AccountTexts::zeroBalanceCurrency(account.data()), c.zero);
    }
}

// A candidate currency counts only if the plans offer it. In the rows with services, neither the
// balance in GBP nor the site's EUR is offered, so the result can come only from a service or from
// the first price. With plans in USD and RUB the first price is USD; an answer of RUB therefore
// shows that the service decided, and CHF, which is not offered, falls back to USD.
TEST_F(AccountTextsTest, CatalogCurrency) {
    const struct {
        const char* why;
        std::vector<data::Balance> balances;
        std::vector<data::Service> services;
        std::vector<data::Plan> plans;
        std::string site;
        std::string out;
    } cases[] = {
        {"no catalogue: the site's currency", {}, {}, {}, "ru", "RUB"},
        {"plans without prices: the site's currency", {}, {}, {plan("month", {})}, "eu", "EUR"},
        {"the site's currency is offered", {}, {}, {plan("month", {"RUB", "EUR"})}, "eu", "EUR"},
        {"not offered: the first price", {}, {}, {plan("month", {"USD", "RUB"})}, "eu", "USD"},
        {"the account's currency before the site's",
         {{"RUB", 0}},
         {},
         {plan("month", {"EUR", "RUB"})},
         "eu",
         "RUB"},
        {"free plans do not count while paid ones exist",
         {{"EUR", 1}},
         {},
         {plan("free", {"EUR"}), plan("month", {"USD"})},
         "eu",
         "USD"},
        {"a plan without a type is not free",
         {},
         {},
         {plan("free", {"USD"}), plan(std::nullopt, {"RUB", "EUR"})},
         "eu",
         "EUR"},
        {"only free plans: their prices decide",
         {},
         {},
         {plan("free", {"USD"}), plan("free", {"RUB"})},
         "eu",
         "USD"},
        {"the active service's currency when offered",
         {{"GBP", 1}},
         {service("cancelled", 1, "USD"), service("active", 1, "RUB")},
         {plan("month", {"USD", "RUB"})},
         "eu",
         "RUB"},
        {"no active service: the first service's currency",
         {{"GBP", 1}},
         {service("cancelled", 1, "RUB"), service("expired", 1, "USD")},
         {plan("month", {"USD", "RUB"})},
         "eu",
         "RUB"},
        {"the service's currency not offered: the first price",
         {{"GBP", 1}},
         {service("active", 1, "CHF")},
         {plan("month", {"USD", "RUB"})},
         "eu",
         "USD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Account account;
        account.balances = c.balances;
        account.services = c.services;
        account.site = c.site;
        // For the row without plans this still adds a product, one with an empty list of plans.
        account.withCatalog(c.plans);
        EXPECT_EQ(AccountTexts::catalogCurrency(account.data()), c.out);
    }
}

// Used up means used >= limit: 1000 of 1000 is, 999 of 1000 is not. An unset used counts as 0, so
// a limit of 0 is used up at once, while an unset limit never is. With the flag unset, a price of
// 0 on the active service makes a trial; a cancelled free service next to an active paid one does
// not.
TEST_F(AccountTextsTest, PlanStateFlags) {
    const struct {
        const char* why;
        std::optional<PlanInfo> plan;
        std::vector<data::Service> services;
        bool trial;
        bool exhausted;
    } cases[] = {
        {"no subscription", std::nullopt, {}, false, false},
        {"no subscription, a free active service",
         std::nullopt,
         {service("active", 0, "EUR")},
         true,
         false},
        {"used over the limit", trial(10240, 12000), {}, true, true},
        {"used exactly the limit", trial(1000, 1000), {}, true, true},
        {"one megabyte left", trial(1000, 999), {}, true, false},
        {"a limit of 0 is used up", trial(0), {}, true, true},
        {"no limit", trial(std::nullopt, 5000), {}, true, false},
        // The flag decides the trial; only an explicit trial is ever used up.
        {"paid plan over its limit",
         PlanInfo{false, 100, 200, {}, {}},
         {service("active", 0, "EUR")},
         false,
         false},
        {"no flag, free active service",
         PlanInfo{std::nullopt, 100, 200, {}, {}},
         {service("active", 0, "EUR")},
         true,
         false},
        {"no flag, paid active service",
         PlanInfo{std::nullopt, 100, 200, {}, {}},
         {service("cancelled", 0, "EUR"), service("active", 5, "EUR")},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Account account;
        // Skipped for rows without a plan, since withPlan would create a subscription and the row
        // would no longer test an account without one.
        if (c.plan) {
            account.withPlan(*c.plan);
        }
        account.services = c.services;
        EXPECT_EQ(AccountTexts::isTrialPlan(account.data()), c.trial);
        EXPECT_EQ(AccountTexts::trafficExhausted(account.data()), c.exhausted);
    }

    Account account;
    // The pending service comes first and has a price too, so finding "Premium" shows that the
    // status decides, not the position. Once it is removed, the pending one is not taken in its
    // place.
    account.services = {service("pending", 5, "EUR", "Basic"),
                        service("active", 9, "EUR", "Premium")};
    EXPECT_EQ(AccountTexts::activeService(account.data())->productName, "Premium");
    account.services.pop_back();
    EXPECT_EQ(AccountTexts::activeService(account.data()), std::nullopt);
}

// The rows follow an order of precedence: a gate, then a trial with a limit, a trial without one,
// the expiry, the product name, and a dash at the end. For 12000 used of 10240 MB, the used amount
// is first capped to 10240 and both are divided by 1024, giving "10 of 10 GB"; a limit of 1000
// stays in megabytes. Only the reset "once" leaves the daily wording, and its label names a date
// only when the plan has an end.
TEST_F(AccountTextsTest, FooterPlanTexts) {
    const struct {
        const char* why;
        std::optional<PlanInfo> plan;
        std::optional<std::string> expiresAt;
        std::vector<data::Service> services;
        std::optional<std::string> gate;
        const char* label;
        const char* value;
        // Set only for rows that show a traffic quota, where it joins label and value into one
        // sentence; the other rows expect no separate text for accessibility.
        std::optional<std::string> a11y;
    } cases[] = {
        {"a gate wins over everything",
         trial(1000, 10),
         "2025-03-15T12:00:00Z",
         {},
         "no_subscription",
         "Plan",
         "Inactive",
         std::nullopt},
        {"daily trial quota",
         trial(1000, 300),
         std::nullopt,
         {},
         std::nullopt,
         "Traffic today",
         "300 of 1000 MB",
         "Traffic today: 300 of 1000 MB"},
        {"used amount capped at the limit, in gigabytes",
         trial(10240, 12000),
         std::nullopt,
         {},
         std::nullopt,
         "Traffic today",
         "10 of 10 GB",
         "Traffic today: 10 of 10 GB"},
        {"used below 1 reads as 0",
         trial(1000, -5),
         std::nullopt,
         {},
         std::nullopt,
         "Traffic today",
         "0 of 1000 MB",
         "Traffic today: 0 of 1000 MB"},
        {"nothing used yet",
         trial(2048),
         std::nullopt,
         {},
         std::nullopt,
         "Traffic today",
         "0 of 2 GB",
         "Traffic today: 0 of 2 GB"},
        {"term quota with its end",
         trial(1000, 10, "once", "2025-03-15T12:00:00Z"),
         std::nullopt,
         {},
         std::nullopt,
         "Traffic until 15.03.2025",
         "10 of 1000 MB",
         "Traffic until 15.03.2025: 10 of 1000 MB"},
        {"term quota without an end",
         trial(1000, 10, "once"),
         std::nullopt,
         {},
         std::nullopt,
         "Traffic",
         "10 of 1000 MB",
         "Traffic: 10 of 1000 MB"},
        {"another reset is daily",
         trial(1000, 10, "weekly"),
         std::nullopt,
         {},
         std::nullopt,
         "Traffic today",
         "10 of 1000 MB",
         "Traffic today: 10 of 1000 MB"},
        {"trial without a limit",
         trial(std::nullopt),
         "2025-03-15T12:00:00Z",
         {},
         std::nullopt,
         "Free plan",
         "\u2014",
         std::nullopt},
        {"trial through a free active service",
         PlanInfo{std::nullopt, 500, 100, {}, {}},
         std::nullopt,
         {service("active", 0, "EUR")},
         std::nullopt,
         "Traffic today",
         "100 of 500 MB",
         "Traffic today: 100 of 500 MB"},
        {"paid plan with an expiry",
         PlanInfo{false, 1000, 10, {}, {}},
         "2025-03-15T12:00:00Z",
         {service("active", 9, "EUR", "Premium")},
         std::nullopt,
         "Paid until",
         "15.03.2025",
         std::nullopt},
        {"an expiry that does not parse is shown as it came",
         std::nullopt,
         "next spring",
         {},
         std::nullopt,
         "Paid until",
         "next spring",
         std::nullopt},
        {"paid plan without an expiry: the product name",
         std::nullopt,
         std::nullopt,
         {service("active", 9, "EUR", "Premium")},
         std::nullopt,
         "Paid until",
         "Premium",
         std::nullopt},
        {"active service without a product name",
         std::nullopt,
         std::nullopt,
         {service("active", 9, "EUR")},
         std::nullopt,
         "Paid until",
         "\u2014",
         std::nullopt},
        {"nothing held",
         std::nullopt,
         std::nullopt,
         {},
         std::nullopt,
         "Paid until",
         "\u2014",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Account account;
        if (c.plan) {
            account.withPlan(*c.plan);
        }
        // The expiry belongs to the subscription, not to the plan, so held() may create a
        // subscription that has no plan. Rows without an expiry must not call it, or "nothing
        // held" would hold an empty subscription.
        if (c.expiresAt) {
            account.held().expiresAt = c.expiresAt;
        }
        account.services = c.services;
        account.gate = c.gate;
        EXPECT_EQ(AccountTexts::footerPlanLabel(account.data(), english()), c.label);
        EXPECT_EQ(AccountTexts::footerPlanValue(account.data(), english()), c.value);
        EXPECT_EQ(AccountTexts::footerPlanA11y(account.data(), english()), c.a11y);
    }
}

// A device counter decides the text when there is one. Without it a gate gives "0 of 0", and with
// neither there is a dash. Over the limit means strictly more: 5 of 5 is within it, 6 of 5 is not.
// The gate's title and text depend on the reset alone, with "once" for the trial wording and both
// "daily" and unset for the daily one.
TEST_F(AccountTextsTest, DevicesAndTrafficGate) {
    const struct {
        const char* why;
        // When false, the row's devices and reset are not applied, as there is no subscription to
        // carry them.
        bool subscribed;
        std::optional<data::DevicesCounter> devices;
        std::optional<std::string> gate;
        std::optional<std::string> reset;
        const char* devicesText;
        bool overLimit;
        const char* gateTitle;
        const char* gateText;
    } cases[] = {
        {"no subscription", false, std::nullopt, std::nullopt, std::nullopt, "\u2014", false,
         "Daily traffic used up", "Come back tomorrow"},
        {"no subscription, a gate", false, std::nullopt, "device_limit_reached", std::nullopt,
         "0 of 0", false, "Daily traffic used up", "Come back tomorrow"},
        {"no device counter", true, std::nullopt, std::nullopt, "daily", "\u2014", false,
         "Daily traffic used up", "Come back tomorrow"},
        {"within the limit", true, data::DevicesCounter{3, 5}, std::nullopt, "once", "3 of 5",
         false, "Trial traffic used up", "Choose a plan"},
        {"at the limit", true, data::DevicesCounter{5, 5}, std::nullopt, std::nullopt, "5 of 5",
         false, "Daily traffic used up", "Come back tomorrow"},
        {"over the limit, the counter before the gate", true, data::DevicesCounter{6, 5},
         "device_limit_reached", "once", "6 of 5", true, "Trial traffic used up", "Choose a plan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Account account;
        if (c.subscribed) {
            // Assigned even when the row has no counter, because held() then still creates the
            // subscription that the row "no device counter" needs.
            account.held().devices = c.devices;
            // The quota is used up in each subscribed row, so the reset is the only part of the
            // plan that varies.
            account.withPlan(PlanInfo{true, 100, 100, c.reset, {}});
        }
        account.gate = c.gate;
        EXPECT_EQ(AccountTexts::footerDevicesValue(account.data(), english()), c.devicesText);
        EXPECT_EQ(AccountTexts::devicesOverLimit(account.data()), c.overLimit);
        EXPECT_EQ(AccountTexts::trafficGateTitle(account.data(), english()), c.gateTitle);
        EXPECT_EQ(AccountTexts::trafficGateText(account.data(), english()), c.gateText);
    }
}

TEST_F(AccountTextsTest, TranslatedTemplatesFallBackToEnglishWhenTheyDoNotFit) {
    // The devices template takes text where the English one takes numbers, so it does not fit and
    // "2 of 3" is expected. The other two templates fit. The gigabyte text has no English entry,
    // so its expected value can come only from the Russian table.
    const data::TableLocalization russian(
        "ru",
        {{"footer_devices_of", "%@ из %@"},
         {"footer_traffic_until", "Трафик до %@"},
         {"account_trial_usage_gb", "%@ из %@ ГБ"}},
        {{"footer_devices_of", "%d of %d"}, {"footer_traffic_until", "Traffic until %@"}});
    Account account;
    account.held().devices = data::DevicesCounter{2, 3};
    // 3072 MB is 3 GB and 1536 MB is 1.5 GB, a fraction chosen so that the decimal separator shows
    // up in the text.
    account.withPlan(trial(3072, 1536, "once", "2025-03-15T12:00:00Z"));
    EXPECT_EQ(AccountTexts::footerDevicesValue(account.data(), russian), "2 of 3");
    EXPECT_EQ(AccountTexts::footerPlanLabel(account.data(), russian), "Трафик до 15.03.2025");
    // The given language's number format, not the process's.
    EXPECT_EQ(AccountTexts::footerPlanValue(account.data(), russian), "1,5 из 3 ГБ");
}

// The credit only switches the amount on, from 0.01 upwards, and is not subtracted: 1490 with a
// credit of 100 still reads 1490. The rows at 0.005 and 0.009 guard against rounding up to a cent.
// The form follows amount and currency, with 12.5 euros as "€12.50" and whole roubles without
// decimals and with the sign behind.
TEST_F(AccountTextsTest, PayTitleNamesTheAmountOnlyAfterACredit) {
    const struct {
        double amount;
        const char* currency;
        std::optional<double> credit;
        const char* out;
    } cases[] = {
        {12.5, "EUR", std::nullopt, "Pay"},    {12.5, "EUR", 0.005, "Pay"},
        {12.5, "EUR", 0.009, "Pay"},           {12.5, "EUR", 0.01, "Pay \u20ac12.50"},
        {1490, "RUB", 100, "Pay 1490 \u20bd"},
    };
    for (const auto& c : cases) {
        // These rows have no description, so the credit identifies them, for example as
        // "0.005000".
        SCOPED_TRACE(c.credit ? std::to_string(*c.credit) : "no credit");
        EXPECT_EQ(AccountTexts::payTitle(c.amount, c.currency, c.credit, english()), c.out);
    }
}

// The two answers are separate: a server can be Hysteria and still get the fallback ports when its
// list is empty or malformed. One wrong element rejects the whole list, so "20000:30000" next to
// the number 443 gives the fallback and not the one good range. Types are compared with their
// case, so "Hysteria2" does not match.
TEST_F(AccountTextsTest, SelectedHysteriaServerAndItsPortRanges) {
    const std::string fallback = "20000:50000";
    const struct {
        const char* why;
        std::optional<std::string> selected;
        bool hysteria;
        std::string ports;
    } cases[] = {
        {"automatic choice", std::nullopt, false, fallback},
        {"an id the subscription does not hold", "gone", false, fallback},
        {"two ranges in their order", "hy", true, "20000:30000, 40000:50000"},
        {"the first server with the id decides", "dup", true, "1000:2000"},
        {"an empty list", "hy-empty", true, fallback},
        {"one text instead of a list", "hy-text", true, fallback},
        {"a list with a number", "hy-number", true, fallback},
        {"another protocol", "vless", false, fallback},
        {"a type of another case", "upper", false, fallback},
        {"an outbound that does not parse", "broken", false, fallback},
        {"an outbound that is not an object", "fragment", false, fallback},
    };
    // One account serves all rows, since only the selected id changes and the checks do not alter
    // the subscription.
    Account account;
    // The id "dup" appears twice with different types and ports, so the expected 1000:2000 can
    // come only from the first. The "fragment" outbound is valid JSON, but a plain string and not
    // an object; "broken" does not parse at all.
    account.held().servers = {
        server("hy", R"({"type":"hysteria2","server_ports":["20000:30000","40000:50000"]})"),
        server("dup", R"({"type":"hysteria2","server_ports":["1000:2000"]})"),
        server("dup", R"({"type":"vless","server_ports":["3000:4000"]})"),
        server("hy-empty", R"({"type":"hysteria2","server_ports":[]})"),
        server("hy-text", R"({"type":"hysteria2","server_ports":"20000:30000"})"),
        server("hy-number", R"({"type":"hysteria2","server_ports":["20000:30000",443]})"),
        server("vless", R"({"type":"vless"})"),
        server("upper", R"({"type":"Hysteria2"})"),
        server("broken", "{"),
        server("fragment", R"("hysteria2")"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(AccountTexts::selectedServerIsHysteria(account.subscription, c.selected),
                  c.hysteria);
        EXPECT_EQ(AccountTexts::selectedServerHopPorts(account.subscription, c.selected), c.ports);
    }
    // The rows above all use a held subscription; here an id is selected while there is none,
    // which must give the same answers as an unknown id.
    EXPECT_FALSE(AccountTexts::selectedServerIsHysteria(std::nullopt, std::string("hy")));
    EXPECT_EQ(AccountTexts::selectedServerHopPorts(std::nullopt, std::string("hy")), fallback);
}

}  // namespace
}  // namespace nimbra::app
