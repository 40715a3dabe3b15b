#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace nimbra::devservice::billing {

// Whether a backend request (method and path below "/v1") is one of the payments answered here.
bool handles(std::string_view method, std::string_view path);

// Answers a payment of the signed-in account: POST "/pay-invoice-credit" (from the balance, in
// full or with "partial": true in part) and POST "/pay-invoice-gateway" (a method of kind
// "redirect" is sent to the payment gateway at `gatewayBase`). The account changes as the real
// service's would: the balance goes down, the invoice is paid or its rest stays open.
void serve(nlohmann::json& account, std::string_view path, const httplib::Request& req,
           httplib::Response& res, const std::string& gatewayBase);

// Marks the account's unpaid invoice paid and drops what waited for it (an upgrade or renewal
// waiting for payment, the unpaid-invoice note); false when no unpaid invoice has that id.
bool settle(nlohmann::json& account, std::string_view invoiceId);

}  // namespace nimbra::devservice::billing
