/*
 * Fills in data::ApiRequest values for the billing calls and sends none of them; each function
 * depends on its arguments alone. The previews of a top-up and of a purchase carry their values as
 * query items, while the other requests go through one helper that sets POST and a JSON body.
 * Optional values are left out entirely when they do not apply, so the backend sees a missing key
 * and not an empty or false one.
 */
#include "App/UI/Billing/BillingRequests.hpp"

#include <charconv>

namespace nimbra::billing::requests {

namespace {

// Path and body are taken by value and moved in, token and site are copied, so the request owns
// all its data and may outlive the caller's arguments.
data::ApiRequest post(std::string path, const std::string& token, const std::string& site,
                      data::Json body) {
    data::ApiRequest request;
    request.method = "POST";
    request.path = std::move(path);
    request.token = token;
    request.site = site;
    request.json = std::move(body);
    return request;
}

// Shared by the preview and the real upgrade, so both describe the target in the same way. An
// absent plan leaves the key out, but a plan that is present and empty is still sent.
data::Json upgradeBody(const std::string& serviceId, const std::string& targetProductId,
                       const std::optional<std::string>& targetPlanId) {
    data::Json body{{"service_id", serviceId}, {"target_product_id", targetProductId}};
    if (targetPlanId) body["target_plan_id"] = *targetPlanId;
    return body;
}

}  // namespace

std::string decimalText(double amount) {
    // Fixed notation can get long: the largest double has 309 digits before the point and the
    // smallest ones need a little over 320 characters, so 400 leaves room for a sign as well.
    char text[400];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, amount, std::chars_format::fixed);
    if (error != std::errc()) return "0.0";
    // to_chars writes no terminating zero, so the text is cut by its end pointer.
    std::string out(text, end);
    // A whole number comes out without a point: 1500 gives "1500" and becomes "1500.0", while 12.5
    // already has its fraction and stays "12.5".
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

data::ApiRequest topupPreview(const std::string& token, const std::string& site, double amount,
                              const std::string& currency) {
    data::ApiRequest request;
    // The method is not set here, which leaves the request's default in place.
    request.path = "/topup-preview";
    request.query = {{"amount", decimalText(amount)}, {"currency", currency}};
    request.token = token;
    request.site = site;
    return request;
}

data::ApiRequest topup(const std::string& token, const std::string& site, double amount,
                       const std::string& currency, const std::string& gateway) {
    // In a JSON body the amount stays a number; only the preview's query needs decimalText().
    return post("/topup", token, site,
                data::Json{{"amount", amount}, {"currency", currency}, {"gateway", gateway}});
}

data::ApiRequest upgradePreview(const std::string& token, const std::string& site,
                                const std::string& serviceId, const std::string& targetProductId,
                                const std::optional<std::string>& targetPlanId) {
    return post("/upgrade-preview", token, site,
                upgradeBody(serviceId, targetProductId, targetPlanId));
}

data::ApiRequest upgradeService(const std::string& token, const std::string& site,
                                const std::string& serviceId, const std::string& targetProductId,
                                const std::optional<std::string>& targetPlanId,
                                bool startNowConsent) {
    data::Json body = upgradeBody(serviceId, targetProductId, targetPlanId);
    // Added on top of the preview's body, so agreeing to an immediate start changes nothing else
    // in the order.
    if (startNowConsent) body["start_now_consent"] = true;
    return post("/upgrade-service", token, site, std::move(body));
}

data::ApiRequest payInvoiceCredit(const std::string& token, const std::string& site,
                                  const std::string& invoiceId, bool partial) {
    data::Json body{{"invoice_id", invoiceId}};
    if (partial) body["partial"] = true;
    return post("/pay-invoice-credit", token, site, std::move(body));
}

data::ApiRequest payInvoiceGateway(const std::string& token, const std::string& site,
                                   const std::string& invoiceId, const std::string& gatewayId) {
    return post("/pay-invoice-gateway", token, site,
                data::Json{{"invoice_id", invoiceId}, {"gateway_id", gatewayId}});
}

data::ApiRequest purchasePreview(const std::string& token, const std::string& site,
                                 const std::string& productId, const std::string& planId,
                                 const std::string& currency, const std::string& coupon) {
    data::ApiRequest request;
    request.path = "/purchase-preview";
    request.query = {{"product_id", productId}, {"plan_id", planId}, {"currency", currency}};
    // An empty code means the user gave none; sending it would make the query carry a coupon item
    // with no value.
    if (!coupon.empty()) request.query.emplace_back("coupon", coupon);
    request.token = token;
    request.site = site;
    return request;
}

data::ApiRequest purchaseTariff(const std::string& token, const std::string& site,
                                const TariffOrder& order) {
    // Unlike the preview, the order also names the device. The two optional members follow only
    // when they carry something.
    data::Json body{{"product_id", order.productId},
                    {"plan_id", order.planId},
                    {"currency", order.currency},
                    {"device_id", order.deviceId}};
    if (order.startNowConsent) body["start_now_consent"] = true;
    if (!order.coupon.empty()) body["coupon"] = order.coupon;
    return post("/purchase-tariff", token, site, std::move(body));
}

}  // namespace nimbra::billing::requests
