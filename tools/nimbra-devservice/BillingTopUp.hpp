#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace nimbra::devservice::billing {

// Whether a backend request (method and path below "/v1") is a top-up or an upgrade answered
// here.
bool handlesTopUpUpgrade(std::string_view method, std::string_view path);

// Answers for the signed-in account: GET "/topup-preview" and POST "/topup" (a new unpaid top-up
// invoice; a method of kind "redirect" is sent to the payment gateway at `gatewayBase`), POST
// "/upgrade-preview" and POST "/upgrade-service" (a price above nothing leaves an invoice to pay
// first, none changes the plan at once). Prices carry 19 % tax in EUR and none otherwise.
void serveTopUpUpgrade(nlohmann::json& account, std::string_view path, const httplib::Request& req,
                       httplib::Response& res, const std::string& gatewayBase);

// A top-up invoice just paid: its amount goes onto the balance of its currency. Nothing for any
// other invoice.
void creditTopUp(nlohmann::json& account, const nlohmann::json& invoice);

}  // namespace nimbra::devservice::billing
