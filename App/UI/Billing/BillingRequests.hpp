#pragma once

// The backend requests of the billing flow that the API client does not offer itself. Each goes
// the aggregator route (Api::aggregator): direct with fail-over, then the service tunnel.

#include <optional>
#include <string>

#include "App/Data/ApiResult.hpp"

namespace nimbra::billing::requests {

// An amount as the query of a preview sends it: the shortest decimal text that reads back as
// the same number, always with a fraction ("10.0", "12.5"), never with an exponent.
std::string decimalText(double amount);
// GET "/topup-preview" with the query items "amount" (decimalText) and "currency".
data::ApiRequest topupPreview(const std::string& token, const std::string& site, double amount,
                              const std::string& currency);
// POST "/topup" {"amount": number, "currency", "gateway": the method's id}.
data::ApiRequest topup(const std::string& token, const std::string& site, double amount,
                       const std::string& currency, const std::string& gateway);
// POST "/upgrade-preview" {"service_id", "target_product_id"} plus "target_plan_id" when given.
data::ApiRequest upgradePreview(const std::string& token, const std::string& site,
                                const std::string& serviceId, const std::string& targetProductId,
                                const std::optional<std::string>& targetPlanId);
// POST "/upgrade-service": the preview's members plus "start_now_consent": true only with the
// user's consent (never false).
data::ApiRequest upgradeService(const std::string& token, const std::string& site,
                                const std::string& serviceId, const std::string& targetProductId,
                                const std::optional<std::string>& targetPlanId,
                                bool startNowConsent);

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
