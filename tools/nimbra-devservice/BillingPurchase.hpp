#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace nimbra::devservice::purchase {

// Whether a backend request (method and path below "/v1") is the price preview or the order of
// a plan.
bool handles(std::string_view method, std::string_view path);

// GET "/purchase-preview" prices a plan of the signed-in account's catalogue with an optional
// promo code; POST "/purchase-tariff" orders it and answers with the new unpaid invoice
// ("needs_payment"). The demo codes, for every account: "WELCOME10" (10 % off), "EXPIRED15"
// (expired), "STANDARD20" (20 % off the Standard products only); the account's personal coupon
// (its own percentage; offered by a preview of a plan with a personal price). A currency the plan
// has no price in is previewed in the plan's first currency, as a backend that falls back would.
void serve(nlohmann::json& account, std::string_view path, const httplib::Request& req,
           httplib::Response& res);

}  // namespace nimbra::devservice::purchase
