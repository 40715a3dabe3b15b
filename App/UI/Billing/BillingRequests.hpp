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

}  // namespace nimbra::billing::requests
