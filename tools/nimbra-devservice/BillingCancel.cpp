/*
 * Cancels one service of an account kept as a JSON document, changing that document in place.
 * After handlesCancel has matched the request, serveCancel checks the body, looks up the service
 * and tests its state and the wished type. Writing comes last, so a refused request leaves the
 * service's status and cancellation as they were.
 */
#include "tools/nimbra-devservice/BillingCancel.hpp"

#include <httplib.h>

#include <algorithm>

#include "tools/nimbra-devservice/ApiState.hpp"

namespace nimbra::devservice::billing {

using nlohmann::json;

namespace {

void answerCancel(httplib::Response& res, int status, const json& body) {
    res.status = status;
    // With the replace handler, invalid UTF-8 taken from the request or the account becomes a
    // replacement character; the default handler would throw.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void refuseCancel(httplib::Response& res, int status, std::string_view code,
                  std::string_view message) {
    answerCancel(res, status, errorBody(code, message));
}

bool isText(const json& body, const char* key) {
    // The key is looked up first because operator[] on a const object must not be given a missing
    // key.
    return body.contains(key) && body[key].is_string();
}

}  // namespace

bool handlesCancel(std::string_view method, std::string_view path) {
    return method == "POST" && path == "/cancel-service";
}

void serveCancel(json& account, const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !isText(body, "service_id") ||
        !isText(body, "type") || !isText(body, "reason")) {
        return refuseCancel(res, 400, "validation_error",
                            "the body is {\"service_id\", \"type\", \"reason\"}, all texts");
    }
    json* service = nullptr;
    for (json& candidate : account["services"]) {
        if (candidate.value("id", "") == body["service_id"].get<std::string>())
            service = &candidate;
    }
    if (!service) return refuseCancel(res, 404, "service_not_found", "no such service");
    // A service without a status is refused, while one without "cancellable" counts as
    // cancellable.
    if (service->value("status", "") != "active" || !service->value("cancellable", true)) {
        return refuseCancel(res, 409, "not_cancellable", "the service cannot be cancelled");
    }
    const json allowed =
        service->value("cancel_types", json::array({"end_of_period", "immediate"}));
    const std::string type = body["type"].get<std::string>();
    if (std::find(allowed.begin(), allowed.end(), type) == allowed.end()) {
        return refuseCancel(res, 409, "cancel_type_not_allowed",
                            "the service cannot be cancelled that way");
    }
    json cancellation{{"type", type}, {"reason", body["reason"]}};
    if (type == "immediate") {
        (*service)["status"] = "cancelled";
    } else {
        // The status stays "active" here, so a later request can still replace this cancellation,
        // for example with an immediate one.
        cancellation["at"] = service->value("expires_at", "");
    }
    (*service)["cancellation"] = std::move(cancellation);
    answerCancel(res, 200,
                 {{"status", "cancelled"},
                  {"service_id", (*service)["id"]},
                  {"refresh",
                   {{"services", account["services"]},
                    {"purchases", account["purchases"]},
                    {"balance", account["balance"]}}}});
}

}  // namespace nimbra::devservice::billing
