/*
 * Prices a plan from the account's catalogue and turns an order into an unpaid invoice. Preview
 * and order both find the plan with planOf, its price with priceOf and the amounts with priced, so
 * the same price and code give the same figures. They differ in strictness: a preview falls back
 * to another currency and reports a refused code inside a normal answer, while an order refuses
 * both. The order alone changes the account, after its checks have passed, by putting the invoice
 * at the front of "purchases".
 */
#include "tools/nimbra-devservice/BillingPurchase.hpp"

#include "tools/nimbra-devservice/ApiState.hpp"

#include <httplib.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>

namespace nimbra::devservice::purchase {

using nlohmann::json;

namespace {

double toCents(double amount) {
    // std::round takes halves away from zero: 8.40336 becomes 840.336, then 840, then 8.40.
    return std::round(amount * 100) / 100;
}

void purchaseReply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void purchaseFail(httplib::Response& res, int status, std::string_view code,
                  std::string_view message) {
    purchaseReply(res, status, errorBody(code, message));
}

// Internet date-times of one form ("…Z") compare as text.
std::string utcNowText() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    // The time must be UTC, since the format below writes a fixed "Z" and the result is compared
    // as text with expiry times.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Gives pointers into the account, not copies, so they hold only while "products" is left
// unchanged. `product` is written only when the plan is found; check the returned pointer before
// using it.
const json* planOf(const json& account, const std::string& productId, const std::string& planId,
                   const json** product) {
    for (const json& candidate : account["products"]) {
        if (candidate.value("id", "") != productId) continue;
        for (const json& plan : candidate["plans"]) {
            if (plan.value("id", "") == planId) {
                *product = &candidate;
                return &plan;
            }
        }
    }
    return nullptr;
}

// The plan's price in `currency`; with `fallBack` the first one when it has none there.
const json* priceOf(const json& plan, const std::string& currency, bool fallBack) {
    const json& prices = plan["prices"];
    for (const json& price : prices) {
        if (price.value("currency", "") == currency) return &price;
    }
    // Without `fallBack`, or with an empty price list, the caller gets null and has to answer the
    // error itself.
    return fallBack && !prices.empty() ? &prices[0] : nullptr;
}

// The backend's verdict on a code for a product: "status" and, unless applied, the order's
// error code and the message.
struct Verdict {
    // One of "applied", "not_applied" (a known code for another product) or "rejected" (expired or
    // unknown).
    std::string status;
    // In percent, not as a fraction: 10 means 10 %.
    double percent = 0;
    std::string error;
    std::string message;
};

// Callers skip this for an empty code, and must: an account without a personal coupon would match
// "" and report it as applied at 0 percent. Codes are compared exactly, including case.
Verdict judgeCode(const json& account, const std::string& code, const std::string& productId) {
    const std::string now = utcNowText();
    const json personal = account.value("personal_coupon", json::object());
    // The personal coupon is tested before the fixed codes, so it wins if it has the same text as
    // one of them.
    if (personal.is_object() && personal.value("code", "") == code) {
        // A coupon without an expiry gets `now` itself as the default, which is not less than
        // `now`, so it does not expire.
        if (personal.value("expires_at", now) < now) {
            return {"rejected", 0, "coupon_expired", "This promo code has expired."};
        }
        return {"applied", personal.value("percent", 0.0), {}, {}};
    }
    if (code == "WELCOME10") return {"applied", 10, {}, {}};
    if (code == "EXPIRED15") {
        return {"rejected", 0, "coupon_expired", "This promo code has expired."};
    }
    if (code == "STANDARD20") {
        if (productId == "11" || productId == "21") return {"applied", 20, {}, {}};
        return {"not_applied", 0, "coupon_not_applicable",
                "This promo code does not apply to this plan."};
    }
    return {"rejected", 0, "coupon_invalid", "Unknown promo code."};
}

// The price of a plan in one currency with an optional code, as the preview and the order
// share it.
json priced(const json& account, const json& productJson, const json& price,
            const std::string& code) {
    const json display = price.value("display", json::object());
    double gross = price.value("price", 0.0);
    json answer{{"currency", price.value("currency", "")}};
    double discount = 0;
    const double full = display.value("full_amount", 0.0);
    // The listed price already contains the sale, so only the saving is worked out and gross stays
    // as it is. With a price of 8.00 and a full amount of 10.00 the discount is 2.00 and gross
    // remains 8.00.
    if (display.contains("discount_percent") && full > gross) {
        answer["applied"] = display.value("discount_kind", "sale");
        answer["discount_percent"] = display["discount_percent"];
        discount = toCents(full - gross);
    }
    if (!code.empty()) {
        const Verdict verdict = judgeCode(account, code, productJson.value("id", ""));
        json check{{"code", code}, {"status", verdict.status}};
        if (verdict.status == "applied") {
            check["percent"] = verdict.percent;
            // The code is taken off the sale price, and its discount replaces the sale's in the
            // answer. At 8.00 with 10 percent, the discount is 0.80 and gross 7.20; the 2.00 saved
            // by the sale is no longer reported.
            discount = toCents(gross * verdict.percent / 100);
            gross = toCents(gross - discount);
            answer["applied"] = "coupon";
            answer["coupon_code"] = code;
            // This percentage described the sale; left in, it would stand beside a discount that
            // now comes from the coupon.
            answer.erase("discount_percent");
        } else {
            // A refused code leaves the amounts and any sale untouched; only the "coupon" entry
            // tells why.
            check["error"] = verdict.error;
            check["message"] = verdict.message;
        }
        answer["coupon"] = check;
    }
    const double rate = display.value("tax_rate", 0.0);
    // Prices include tax, so net is divided out of gross, and tax is the remainder so that both
    // add up to gross again. A gross of 11.90 at 19 percent gives net 10.00 and tax 1.90.
    const double net = toCents(gross / (1 + rate / 100));
    answer["gross"] = gross;
    answer["net"] = net;
    answer["tax"] = toCents(gross - net);
    // The catalogue holds the rate in percent, the answer gives a fraction: 19 becomes 0.19.
    answer["tax_rate"] = rate / 100;
    answer["discount"] = discount;
    return answer;
}

void preview(json& account, const httplib::Request& req, httplib::Response& res) {
    for (const char* name : {"product_id", "plan_id", "currency"}) {
        if (!req.has_param(name)) {
            return purchaseFail(res, 400, "validation_error",
                                std::string("\"") + name + "\" is required");
        }
    }
    const json* product = nullptr;
    const json* plan = planOf(account, req.get_param_value("product_id"),
                              req.get_param_value("plan_id"), &product);
    if (!plan) return purchaseFail(res, 404, "not_found", "no such plan");
    const json* price = priceOf(*plan, req.get_param_value("currency"), true);
    if (!price) return purchaseFail(res, 409, "not_priced", "the plan has no price");
    // A missing "coupon" parameter reads as an empty string, which priced takes as no code.
    json answer = priced(account, *product, *price, req.get_param_value("coupon"));
    // The personal coupon makes the personal price: a plan that shows one offers it.
    const json personal = account.value("personal_coupon", json::object());
    // The coupon is only attached as an offer; the amounts above change only if the request itself
    // carried its code.
    if (personal.is_object() && price->contains("display") &&
        (*price)["display"].contains("personal") &&
        personal.value("expires_at", utcNowText()) >= utcNowText()) {
        answer["personal_coupon"] = personal;
    }
    purchaseReply(res, 200, answer);
}

std::string nextInvoiceId(const json& account) {
    long long highest = 0;
    for (const json& invoice : account["purchases"]) {
        const std::string id = invoice.value("id", "");
        char* end = nullptr;
        const long long number = std::strtoll(id.c_str(), &end, 10);
        // Only ids that are numbers to their last character count: "7", "12" and "A30" give 13.
        // The empty id is excluded because strtoll also stops at the terminator there. An account
        // without invoices starts at 1.
        if (!id.empty() && end && *end == '\0' && number > highest) highest = number;
    }
    return std::to_string(highest + 1);
}

void order(json& account, const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return purchaseFail(res, 400, "validation_error", "the body is no JSON object");
    }
    for (const char* name : {"product_id", "plan_id", "currency", "device_id"}) {
        if (!body.contains(name) || !body[name].is_string()) {
            return purchaseFail(res, 400, "validation_error",
                                std::string("\"") + name + "\" is a text");
        }
    }
    if (body.contains("start_now_consent") && body["start_now_consent"] != true) {
        return purchaseFail(res, 400, "validation_error",
                            "\"start_now_consent\" is sent only as true");
    }
    // An empty code is refused here, so below an empty `code` can only mean that none was sent.
    if (body.contains("coupon") && (!body["coupon"].is_string() || body["coupon"] == "")) {
        return purchaseFail(res, 400, "validation_error", "\"coupon\" is a code");
    }
    const std::string currency = body["currency"].get<std::string>();
    const std::string code = body.value("coupon", "");
    const json* product = nullptr;
    const json* plan = planOf(account, body["product_id"].get<std::string>(),
                              body["plan_id"].get<std::string>(), &product);
    if (!plan) return purchaseFail(res, 404, "not_found", "no such plan");
    // No fallback here: the invoice has to be in the currency that was ordered.
    const json* price = priceOf(*plan, currency, false);
    if (!price) {
        return purchaseFail(res, 409, "currency_not_available",
                            "the plan has no price in " + currency);
    }
    // priced would merely note a refused code and carry on without its discount, so the order has
    // to stop here.
    if (!code.empty()) {
        const Verdict verdict = judgeCode(account, code, product->value("id", ""));
        if (verdict.status != "applied")
            return purchaseFail(res, 409, verdict.error, verdict.message);
    }
    const json amounts = priced(account, *product, *price, code);
    const std::string id = nextInvoiceId(account);
    json invoice{
        {"id", id},
        {"status", "unpaid"},
        {"currency", currency},
        {"created_at", utcNowText()},
        {"total", amounts["gross"]},
        {"items",
         json::array({{{"description", product->value("name", "") + ", " + plan->value("name", "")},
                       {"quantity", 1},
                       {"price", amounts["gross"]}}})}};
    // The newest invoice goes first. "purchases" must already be an array, because insert throws
    // on any other type. The reply is built afterwards so that its lists contain the new invoice.
    account["purchases"].insert(account["purchases"].begin(), invoice);
    purchaseReply(res, 200,
                  {{"status", "needs_payment"},
                   {"invoice_id", id},
                   {"net", amounts["net"]},
                   {"tax", amounts["tax"]},
                   {"tax_rate", amounts["tax_rate"]},
                   {"gross", amounts["gross"]},
                   {"currency", currency},
                   {"refresh",
                    {{"services", account["services"]},
                     {"purchases", account["purchases"]},
                     {"balance", account["balance"]}}}});
}

}  // namespace

bool handles(std::string_view method, std::string_view path) {
    return (method == "GET" && path == "/purchase-preview") ||
           (method == "POST" && path == "/purchase-tariff");
}

void serve(json& account, std::string_view path, const httplib::Request& req,
           httplib::Response& res) {
    // Any other path is treated as an order, so call this only for requests that handles accepted.
    if (path == "/purchase-preview") {
        preview(account, req, res);
    } else {
        order(account, req, res);
    }
}

}  // namespace nimbra::devservice::purchase
