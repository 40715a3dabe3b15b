#pragma once

// The backend requests of the billing flow that the API client does not offer itself. Each goes
// the aggregator route (Api::aggregator): direct with fail-over, then the service tunnel.

#include <string>

#include "App/Data/ApiResult.hpp"

namespace nimbra::billing::requests {

// POST "/pay-invoice-credit" {"invoice_id"} plus "partial": true for a part payment only.
data::ApiRequest payInvoiceCredit(const std::string& token, const std::string& site,
                                  const std::string& invoiceId, bool partial);
// POST "/pay-invoice-gateway" {"invoice_id", "gateway_id"}.
data::ApiRequest payInvoiceGateway(const std::string& token, const std::string& site,
                                   const std::string& invoiceId, const std::string& gatewayId);

// GET "/purchase-preview" with "product_id", "plan_id", "currency" and "coupon" only for a code
// that is not empty.
data::ApiRequest purchasePreview(const std::string& token, const std::string& site,
                                 const std::string& productId, const std::string& planId,
                                 const std::string& currency, const std::string& coupon);
// The order of a plan: POST "/purchase-tariff". "start_now_consent" is sent only as true, and
// "coupon" only for a code that is not empty.
struct TariffOrder {
    std::string productId;
    std::string planId;
    std::string currency;
    std::string deviceId;
    bool startNowConsent = false;
    std::string coupon;
};
data::ApiRequest purchaseTariff(const std::string& token, const std::string& site,
                                const TariffOrder& order);

}  // namespace nimbra::billing::requests
