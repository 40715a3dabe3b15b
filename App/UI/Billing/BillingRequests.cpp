#include "App/UI/Billing/BillingRequests.hpp"

namespace nimbra::billing::requests {

namespace {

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

}  // namespace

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
    if (!coupon.empty()) request.query.emplace_back("coupon", coupon);
    request.token = token;
    request.site = site;
    return request;
}

data::ApiRequest purchaseTariff(const std::string& token, const std::string& site,
                                const TariffOrder& order) {
    data::Json body{{"product_id", order.productId},
                    {"plan_id", order.planId},
                    {"currency", order.currency},
                    {"device_id", order.deviceId}};
    if (order.startNowConsent) body["start_now_consent"] = true;
    if (!order.coupon.empty()) body["coupon"] = order.coupon;
    return post("/purchase-tariff", token, site, std::move(body));
}

}  // namespace nimbra::billing::requests
