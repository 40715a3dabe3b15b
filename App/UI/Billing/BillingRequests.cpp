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

}  // namespace nimbra::billing::requests
