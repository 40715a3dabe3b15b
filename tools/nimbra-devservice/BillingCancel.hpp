#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace nimbra::devservice::billing {

// Whether a backend request (method and path below "/v1") is a plan cancellation.
bool handlesCancel(std::string_view method, std::string_view path);

// POST "/cancel-service" for the signed-in account: body {"service_id", "type", "reason"}, all
// texts. The type must be one the service allows ("cancel_types", or both when it names none):
// "end_of_period" schedules the end at the service's expiry, "immediate" ends it now. The reason
// is kept on the cancellation.
void serveCancel(nlohmann::json& account, const httplib::Request& req, httplib::Response& res);

}  // namespace nimbra::devservice::billing
