/*
 * Answers the two invoice payment requests, from the account's balance or through a payment
 * method, and books a paid invoice. serve() picks the path; both handlers first go through
 * payableInvoice(), which either gives the parsed body and the unpaid invoice or has already
 * written the error reply. All state is the account's JSON, edited in place through pointers and
 * references into it. A balance payment that covers the rest ends in settle(), while a gateway
 * payment leaves the invoice unpaid and only tells the payer what comes next.
 */
#include "tools/nimbra-devservice/Billing.hpp"

#include "tools/nimbra-devservice/ApiState.hpp"
#include "tools/nimbra-devservice/BillingTopUp.hpp"

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace nimbra::devservice::billing {

using nlohmann::json;

namespace {

// Amounts are kept to the cent, as the service books them.
double cents(double amount) {
    // Rounds to the nearest cent: 7.499 becomes 749.9, then 750, then 7.5.
    return std::round(amount * 100) / 100;
}

void billingReply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    // The replace handler swaps invalid UTF-8 for U+FFFD, where the default one would make dump()
    // throw.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void billingFail(httplib::Response& res, int status, std::string_view code,
                 std::string_view message) {
    billingReply(res, status, errorBody(code, message));
}

// The pointer leads into the account's "purchases" array, so it holds only while that array is not
// resized.
json* invoiceById(json& account, std::string_view id) {
    for (json& invoice : account["purchases"]) {
        if (invoice.value("id", "") == id) return &invoice;
    }
    return nullptr;
}

// The type and key checks must come first: operator[] on a const object needs the key to exist,
// and value() throws on anything but an object.
bool waitsFor(const json& object, std::string_view key, std::string_view invoiceId) {
    return object.is_object() && object.contains(key) && object[key].is_object() &&
           object[key].value("invoice_id", "") == invoiceId;
}

// The balance entry of a currency, made when the account has none.
json& balanceOf(json& account, const std::string& currency) {
    for (json& balance : account["balance"]) {
        if (balance.value("currency", "") == currency) return balance;
    }
    account["balance"].push_back({{"currency", currency}, {"amount", 0}});
    return account["balance"].back();
}

// The account is const here, so operator[] cannot add a missing key: all three must already be
// present.
json refreshOf(const json& account) {
    return {{"services", account["services"]},
            {"purchases", account["purchases"]},
            {"balance", account["balance"]}};
}

// The request's JSON object body with its "invoice_id" text, and the invoice it names while it
// is unpaid; answers the error and gives nothing otherwise.
std::optional<std::pair<json, json*>> payableInvoice(json& account, const httplib::Request& req,
                                                     httplib::Response& res) {
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        billingFail(res, 400, "validation_error", "the body is no JSON object");
        return std::nullopt;
    }
    if (!body.contains("invoice_id") || !body["invoice_id"].is_string()) {
        billingFail(res, 400, "validation_error", "\"invoice_id\" is a text");
        return std::nullopt;
    }
    json* invoice = invoiceById(account, body["invoice_id"].get<std::string>());
    if (!invoice) {
        billingFail(res, 404, "not_found", "no such invoice");
        return std::nullopt;
    }
    if (invoice->value("status", "") != "unpaid") {
        billingFail(res, 409, "not_pending", "the invoice is " + invoice->value("status", ""));
        return std::nullopt;
    }
    return std::pair{std::move(body), invoice};
}

void payFromBalance(json& account, const httplib::Request& req, httplib::Response& res) {
    auto found = payableInvoice(account, req, res);
    if (!found) return;
    auto& [body, invoice] = *found;
    if (body.contains("partial") && !body["partial"].is_boolean()) {
        return billingFail(res, 400, "validation_error", "\"partial\" is a Boolean");
    }
    // value() would throw on a non-Boolean, which the check above has ruled out; an absent key
    // means full payment only.
    const bool partial = body.value("partial", false);
    const std::string id = (*invoice)["id"].get<std::string>();
    const std::string currency = invoice->value("currency", "");
    // "remaining" exists only after a partial payment; before that the whole "total" is due.
    const double due = cents(invoice->value("remaining", invoice->value("total", 0.0)));
    json& balance = balanceOf(account, currency);
    const double available = cents(balance.value("amount", 0.0));
    if (due <= 0) {
        return billingFail(res, 409, "nothing", "nothing is left to pay");
    }
    // An empty balance is refused even with "partial"; a balance below the due amount passes only
    // with it.
    if (available <= 0 || (!partial && available < due)) {
        return billingFail(res, 409, "insufficient_balance", "the balance does not cover it");
    }
    const double applied = std::min(available, due);
    // With 20 due and 12.5 available, 12.5 is applied, 7.5 remains and the balance drops to 0.
    // Rounding clears floating-point residue, so the test against zero below is reliable.
    const double remaining = cents(due - applied);
    balance["amount"] = cents(available - applied);
    (*invoice)["credit_applied"] = cents(invoice->value("credit_applied", 0.0) + applied);
    if (remaining > 0) {
        (*invoice)["remaining"] = remaining;
    } else {
        // The invoice is still "unpaid" at this point, which settle() requires; it also removes a
        // "remaining" left by an earlier partial payment.
        settle(account, id);
    }
    // Built after the booking, so "refresh" carries the new balance and invoice state.
    billingReply(res, 200,
                 {{"status", remaining > 0 ? "partial" : "paid"},
                  {"invoice_id", id},
                  {"applied", applied},
                  {"remaining", remaining},
                  {"currency", currency},
                  {"refresh", refreshOf(account)}});
}

// Changes nothing in the account: the reply is either a redirect address or "pending".
void payWithGateway(json& account, const httplib::Request& req, httplib::Response& res,
                    const std::string& gatewayBase) {
    auto found = payableInvoice(account, req, res);
    if (!found) return;
    auto& [body, invoice] = *found;
    if (!body.contains("gateway_id") || !body["gateway_id"].is_string()) {
        return billingFail(res, 400, "validation_error", "\"gateway_id\" is a text");
    }
    const std::string gateway = body["gateway_id"].get<std::string>();
    const json* method = nullptr;
    for (const json& candidate : account["payment_methods"]["methods"]) {
        if (candidate.value("id", "") == gateway) method = &candidate;
    }
    if (!method) {
        return billingFail(res, 404, "gateway_not_found", "no such payment method");
    }
    const json currencies = method->value("currencies", json::array());
    const std::string currency = invoice->value("currency", "");
    // An empty or absent currency list means the method takes any currency.
    if (!currencies.empty() &&
        std::find(currencies.begin(), currencies.end(), currency) == currencies.end()) {
        return billingFail(res, 409, "gateway_not_available",
                           "the method does not take " + currency);
    }
    const std::string id = (*invoice)["id"].get<std::string>();
    if (method->value("kind", "") == "redirect") {
        return billingReply(
            res, 200,
            {{"status", "redirect"}, {"invoice_id", id}, {"url", gatewayBase + "/pay/" + id}});
    }
    billingReply(res, 200, {{"status", "pending"}, {"invoice_id", id}});
}

}  // namespace

// Paths are compared without the "/v1" prefix.
bool handles(std::string_view method, std::string_view path) {
    return method == "POST" && (path == "/pay-invoice-credit" || path == "/pay-invoice-gateway");
}

// Any path but the credit one is treated as a gateway payment, so check with handles() first.
void serve(json& account, std::string_view path, const httplib::Request& req,
           httplib::Response& res, const std::string& gatewayBase) {
    if (path == "/pay-invoice-credit") {
        payFromBalance(account, req, res);
    } else {
        payWithGateway(account, req, res, gatewayBase);
    }
}

// Returns false for an unknown or already paid invoice, so a repeated call does not credit a
// top-up twice.
bool settle(json& account, std::string_view invoiceId) {
    json* invoice = invoiceById(account, invoiceId);
    if (!invoice || invoice->value("status", "") != "unpaid") return false;
    (*invoice)["status"] = "paid";
    invoice->erase("remaining");
    creditTopUp(account, *invoice);
    for (json& service : account["services"]) {
        // Drops the service's entries that were waiting for this invoice; those naming another
        // invoice stay.
        for (const char* key : {"pending_upgrade", "pending_invoice"}) {
            if (waitsFor(service, key, invoiceId)) service.erase(key);
        }
    }
    for (const char* key : {"renewal", "unpaid_invoice"}) {
        // waitsFor() also covers an account without a subscription: the null value is no object,
        // so erase() is not reached.
        if (waitsFor(account["subscription"], key, invoiceId)) account["subscription"].erase(key);
    }
    return true;
}

}  // namespace nimbra::devservice::billing
