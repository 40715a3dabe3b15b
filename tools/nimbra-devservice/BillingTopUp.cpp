/*
 * Answers balance top-ups and service upgrades, each with a preview that only calculates and an
 * action that changes the account. A top-up adds tax to the wished amount and books an unpaid
 * invoice; creditTopUp later puts the untaxed part on the balance. An upgrade charges the price
 * difference between the plans: nothing due means the service moves at once, otherwise it keeps
 * its product and carries a "pending_upgrade" that names the new invoice. Helpers such as
 * topUpOpen and quoteUpgrade write the error themselves, so their callers just return.
 */
#include "tools/nimbra-devservice/BillingTopUp.hpp"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>

#include "tools/nimbra-devservice/ApiState.hpp"

namespace nimbra::devservice::billing {

using nlohmann::json;

namespace {

// Amounts are booked to the cent.
double toCents(double amount) {
    // Rounds to the nearest cent, halves away from zero: 0.79832 becomes 79.832, then 80, then
    // 0.80.
    return std::round(amount * 100) / 100;
}

// The tax in a price: 19 % in EUR, none in any other currency.
double taxRateFor(std::string_view currency) {
    // A fraction, ready to multiply with, not a percentage.
    return currency == "EUR" ? 0.19 : 0;
}

void answerJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void answerError(httplib::Response& res, int status, std::string_view code,
                 std::string_view message) {
    answerJson(res, status, errorBody(code, message));
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Copies the lists as they are now, so call it after the last change that the reply should show.
// The account is const here, so all three keys must exist.
json accountLists(const json& account) {
    return {{"services", account["services"]},
            {"purchases", account["purchases"]},
            {"balance", account["balance"]}};
}

// One above the largest numeric invoice id of the account.
std::string nextInvoiceId(const json& account) {
    long long largest = 0;
    for (const json& invoice : account["purchases"]) {
        const std::string id = invoice.value("id", "");
        long long number = 0;
        const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
        // The whole id has to be digits, with an optional minus. Ids with other characters, or too
        // large for long long, are passed over.
        if (error == std::errc() && end == id.data() + id.size()) {
            largest = std::max(largest, number);
        }
    }
    return std::to_string(largest + 1);
}

// Returns a reference into "purchases" so that the caller can add fields to the stored invoice. It
// is valid only until that list next changes size, since the following insert moves the entries.
json& newInvoice(json& account, const std::string& currency, double total,
                 const std::string& description) {
    json invoice{
        {"id", nextInvoiceId(account)},
        {"status", "unpaid"},
        {"currency", currency},
        {"created_at", utcNow()},
        {"total", total},
        {"items",
         json::array({{{"description", description}, {"quantity", 1}, {"price", total}}})}};
    json& purchases = account["purchases"];
    // Inserting at the front keeps the newest invoice first and makes front() below the one just
    // added.
    purchases.insert(purchases.begin(), std::move(invoice));
    return purchases.front();
}

bool takesCurrency(const json& methods, const std::string& currency) {
    const json currencies = methods.value("currencies", json::array());
    // Without a currency list at account level no currency is accepted, unlike the list of a
    // single method in topUp, where empty means no restriction.
    return std::find(currencies.begin(), currencies.end(), currency) != currencies.end();
}

// A positive, finite money amount.
bool isAmount(const json& value) {
    // The type test comes first because get<double>() throws on a value that is no number.
    return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() > 0;
}

// ---- top-up ----------------------------------------------------------------------------------

// Whether the account tops up in that currency; answers the error otherwise.
bool topUpOpen(const json& account, const std::string& currency, httplib::Response& res) {
    // On false the response already holds the error, so the caller must return without writing
    // another.
    const json methods = account.value("payment_methods", json::object());
    if (!methods.value("balance_topup", false)) {
        answerError(res, 409, "topup_not_available", "the balance cannot be topped up");
        return false;
    }
    if (!takesCurrency(methods, currency)) {
        answerError(res, 409, "currency_not_supported", "no top-up in " + currency);
        return false;
    }
    return true;
}

// The amount is net and tax goes on top, the reverse of quoteUpgrade, where tax is taken out of
// the price. 10 EUR gives tax 1.90 and gross 11.90; 10 in another currency stays 10.
json topUpPrice(double amount, const std::string& currency) {
    const double rate = taxRateFor(currency);
    const double net = toCents(amount);
    const double tax = toCents(net * rate);
    return {{"currency", currency},
            {"net", net},
            {"tax", tax},
            {"tax_rate", rate},
            {"gross", toCents(net + tax)}};
}

void topUpPreview(json& account, const httplib::Request& req, httplib::Response& res) {
    const std::string text = req.get_param_value("amount");
    const std::string currency = req.get_param_value("currency");
    double amount = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), amount, std::chars_format::fixed);
    // The number must fill the whole text: "10.5" passes, while "1e2", "+5" and "10 " are refused.
    // The isfinite test is needed because from_chars also reads "inf" and "nan".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(amount) || amount <= 0) {
        return answerError(res, 400, "validation_error", "\"amount\" is a decimal number above 0");
    }
    if (currency.empty())
        return answerError(res, 400, "validation_error", "\"currency\" is missing");
    if (!topUpOpen(account, currency, res)) return;
    answerJson(res, 200, topUpPrice(amount, currency));
}

void topUp(json& account, const httplib::Request& req, httplib::Response& res,
           const std::string& gatewayBase) {
    const json body = json::parse(req.body, nullptr, false);
    // Missing keys turn into null, which fails the type tests instead of throwing. is_object has
    // to come first, since value() throws on anything but an object.
    if (body.is_discarded() || !body.is_object() || !isAmount(body.value("amount", json())) ||
        !body.value("currency", json()).is_string() || !body.value("gateway", json()).is_string()) {
        return answerError(
            res, 400, "validation_error",
            "the body is {\"amount\": number, \"currency\": text, \"gateway\": text}");
    }
    const std::string currency = body["currency"].get<std::string>();
    const std::string gateway = body["gateway"].get<std::string>();
    if (!topUpOpen(account, currency, res)) return;
    const json* method = nullptr;
    for (const json& candidate : account["payment_methods"]["methods"]) {
        // The pointer leads into "payment_methods" and stays good below, because newInvoice only
        // changes "purchases".
        if (candidate.value("id", "") == gateway) method = &candidate;
    }
    if (!method) return answerError(res, 404, "gateway_not_found", "no such payment method");
    const json currencies = method->value("currencies", json::array());
    // A method must allow top-ups explicitly, but one that lists no currencies takes any that the
    // account accepts.
    if (!method->value("topup", false) ||
        (!currencies.empty() &&
         std::find(currencies.begin(), currencies.end(), currency) == currencies.end())) {
        return answerError(res, 409, "gateway_not_available",
                           "the method does not top up in " + currency);
    }
    const json price = topUpPrice(body["amount"].get<double>(), currency);
    json& invoice = newInvoice(account, currency, price["gross"].get<double>(), "Balance top-up");
    // The invoice total is gross, while this field keeps the net sum that creditTopUp will add to
    // the balance. For 10 EUR the customer pays 11.90 and is credited 10.00. It is set before
    // accountLists copies the invoice into the reply.
    invoice["topup_amount"] = price["net"];
    const std::string id = invoice["id"].get<std::string>();
    json answer{{"invoice_id", id}, {"refresh", accountLists(account)}};
    // Other kinds of method get no "status" or "url", just the invoice id and the lists.
    if (method->value("kind", "") == "redirect") {
        answer["status"] = "redirect";
        answer["url"] = gatewayBase + "/pay/" + id;
    }
    answerJson(res, 200, answer);
}

// ---- upgrade ---------------------------------------------------------------------------------

struct UpgradeQuote {
    // The three pointers lead into the account, so a quote must not outlive a change in size of
    // "services" or "products". This one is not const because upgradeService edits the service
    // through it.
    json* service = nullptr;
    const json* product = nullptr;
    const json* plan = nullptr;
    // The target plan's full price, which the service takes over; `gross` is only the difference
    // due now.
    double newPrice = 0;
    std::string currency;
    double net = 0;
    double tax = 0;
    double rate = 0;
    double gross = 0;
};

// Gives the first entry with that id, or null; the result points into the list and lasts only as
// long as the list keeps its size.
json* findEntry(json& list, const std::string& id) {
    for (json& entry : list) {
        if (entry.value("id", "") == id) return &entry;
    }
    return nullptr;
}

// The request's body and what moving its service to the target costs: the difference of the
// two prices (nothing for a cheaper plan), tax included. Answers the error and gives nothing
// when the body or the target does not fit.
std::optional<UpgradeQuote> quoteUpgrade(json& account, const json& body, httplib::Response& res) {
    const auto text = [&](const char* key) {
        return body.contains(key) && body[key].is_string() && !body[key].get<std::string>().empty();
    };
    // A body that failed to parse is not an object either, so callers need no check of their own
    // for it.
    if (!body.is_object() || !text("service_id") || !text("target_product_id") ||
        (body.contains("target_plan_id") && !text("target_plan_id"))) {
        answerError(res, 400, "validation_error",
                    "\"service_id\" and \"target_product_id\" are texts, \"target_plan_id\" a "
                    "text when present");
        return std::nullopt;
    }
    UpgradeQuote quote;
    quote.service = findEntry(account["services"], body["service_id"].get<std::string>());
    if (!quote.service) {
        answerError(res, 404, "service_not_found", "no such service");
        return std::nullopt;
    }
    const std::string target = body["target_product_id"].get<std::string>();
    const json targets = quote.service->value("upgrade_targets", json::array());
    if (std::none_of(targets.begin(), targets.end(),
                     [&](const json& t) { return t.value("product_id", "") == target; })) {
        answerError(res, 409, "upgrade_not_allowed", "the service cannot move to that product");
        return std::nullopt;
    }
    quote.product = findEntry(account["products"], target);
    if (!quote.product) {
        answerError(res, 404, "product_not_found", "no such product");
        return std::nullopt;
    }
    // A lasting empty array lets `plans` be a reference in both cases. A local copy would leave
    // quote.plan pointing to freed memory after the return.
    static const json noPlans = json::array();
    const json& plans = quote.product->contains("plans") ? (*quote.product)["plans"] : noPlans;
    // Without a named plan the service's current plan id is looked for in the target product.
    const std::string wanted =
        body.value("target_plan_id", quote.service->value("plan_id", std::string()));
    for (const json& plan : plans) {
        if (plan.value("id", "") == wanted) quote.plan = &plan;
    }
    // The first plan stands in only when the request named none; a named plan that does not exist
    // is an error.
    if (!quote.plan && !body.contains("target_plan_id") && !plans.empty()) quote.plan = &plans[0];
    if (!quote.plan) {
        answerError(res, 404, "plan_not_found", "the product has no such plan");
        return std::nullopt;
    }
    quote.currency = quote.service->value("currency", "");
    // Optional, so that a plan priced at 0 is not mistaken for one without a price in this
    // currency.
    std::optional<double> price;
    for (const json& candidate : quote.plan->value("prices", json::array())) {
        if (candidate.value("currency", "") == quote.currency)
            price = candidate.value("price", 0.0);
    }
    if (!price) {
        answerError(res, 409, "currency_not_supported",
                    "the plan has no price in " + quote.currency);
        return std::nullopt;
    }
    quote.newPrice = *price;
    quote.rate = taxRateFor(quote.currency);
    // Prices include tax. Going from 9.90 to 14.90 EUR gives gross 5.00, tax 5.00 - 5.00 / 1.19 =
    // 0.80 and net 4.20. A cheaper plan is held at 0, and the time left on the service plays no
    // part.
    quote.gross = toCents(std::max(0.0, *price - quote.service->value("price", 0.0)));
    quote.tax = toCents(quote.gross - quote.gross / (1 + quote.rate));
    quote.net = toCents(quote.gross - quote.tax);
    return quote;
}

json priceOf(const UpgradeQuote& quote) {
    return {{"net", quote.net},
            {"tax", quote.tax},
            {"tax_rate", quote.rate},
            {"gross", quote.gross},
            {"new_price", quote.newPrice},
            {"currency", quote.currency}};
}

void upgradePreview(json& account, const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    // quoteUpgrade has already answered when it returns nothing.
    const auto quote = quoteUpgrade(account, body, res);
    if (quote) answerJson(res, 200, priceOf(*quote));
}

void upgradeService(json& account, const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    // The consent is sent as true or not at all.
    if (body.is_object() && body.contains("start_now_consent") &&
        body["start_now_consent"] != json(true)) {
        return answerError(res, 400, "validation_error", "\"start_now_consent\" is true or absent");
    }
    const auto quote = quoteUpgrade(account, body, res);
    if (!quote) return;
    json& service = *quote->service;
    // A new upgrade takes the place of one still waiting for payment.
    if (service.contains("pending_upgrade")) {
        // This runs after the quote succeeded, so a refused request leaves the waiting upgrade in
        // place. Only an unpaid invoice is cancelled; one with another status keeps it.
        const std::string waiting = service["pending_upgrade"].value("invoice_id", "");
        if (json* invoice = findEntry(account["purchases"], waiting);
            invoice && invoice->value("status", "") == "unpaid") {
            (*invoice)["status"] = "cancelled";
        }
        service.erase("pending_upgrade");
    }
    const std::string targetName = quote->product->value("name", "");
    // gross is rounded to cents, so it is either 0 or at least 0.01, and this limit separates the
    // two without an exact comparison of doubles.
    if (quote->gross <= 0.009) {
        service["product_id"] = (*quote->product)["id"];
        service["product_name"] = targetName;
        service["plan_id"] = quote->plan->value("id", "");
        // A cheaper plan takes effect at once at its own price, and the balance is not changed for
        // the difference.
        service["price"] = quote->newPrice;
        for (const char* key : {"device_limit", "names"}) {
            // Where the target product lacks one of these keys, the service keeps its former
            // value.
            if (quote->product->contains(key)) service[key] = (*quote->product)[key];
        }
        return answerJson(res, 200,
                          {{"status", "upgraded"},
                           {"service_id", service["id"]},
                           {"refresh", accountLists(account)}});
    }
    // The service still has its old product name here, which the invoice text relies on. `service`
    // stays valid because the insert touches "purchases", not "services".
    json& invoice =
        newInvoice(account, quote->currency, quote->gross,
                   "Upgrade " + service.value("product_name", "") + " to " + targetName);
    const std::string id = invoice["id"].get<std::string>();
    // Product, plan and price stay as they are while payment is due. The invoice id ties the two
    // together, and a later upgrade uses it to cancel this invoice.
    service["pending_upgrade"] = {{"invoice_id", id},
                                  {"amount", quote->gross},
                                  {"currency", quote->currency},
                                  {"target_product_name", targetName}};
    json answer = priceOf(*quote);
    answer["status"] = "needs_payment";
    answer["invoice_id"] = id;
    // Taken last, so the lists show both the new invoice and the pending upgrade.
    answer["refresh"] = accountLists(account);
    answerJson(res, 200, answer);
}

}  // namespace

bool handlesTopUpUpgrade(std::string_view method, std::string_view path) {
    if (method == "GET") return path == "/topup-preview";
    return method == "POST" &&
           (path == "/topup" || path == "/upgrade-preview" || path == "/upgrade-service");
}

void serveTopUpUpgrade(json& account, std::string_view path, const httplib::Request& req,
                       httplib::Response& res, const std::string& gatewayBase) {
    // The final branch takes any other path, so call this only for requests that
    // handlesTopUpUpgrade accepted.
    if (path == "/topup-preview") {
        topUpPreview(account, req, res);
    } else if (path == "/topup") {
        topUp(account, req, res, gatewayBase);
    } else if (path == "/upgrade-preview") {
        upgradePreview(account, req, res);
    } else {
        upgradeService(account, req, res);
    }
}

// Invoices without a numeric "topup_amount", such as those for upgrades, are ignored. Neither the
// status is checked nor the invoice marked, so the caller must call this once per paid top-up; a
// second call adds the sum again.
void creditTopUp(json& account, const json& invoice) {
    if (!invoice.contains("topup_amount") || !invoice["topup_amount"].is_number()) return;
    const std::string currency = invoice.value("currency", "");
    for (json& balance : account["balance"]) {
        if (balance.value("currency", "") == currency) {
            // Rounding the sum keeps small floating-point errors from building up over many
            // top-ups.
            balance["amount"] =
                toCents(balance.value("amount", 0.0) + invoice["topup_amount"].get<double>());
            return;
        }
    }
    // The first top-up in a currency opens a new balance entry for it.
    account["balance"].push_back({{"currency", currency}, {"amount", invoice["topup_amount"]}});
}

}  // namespace nimbra::devservice::billing
