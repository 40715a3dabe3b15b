#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace nimbra::devservice {

// The service's error body: {"error": {"code": …, "message": …}}.
nlohmann::json errorBody(std::string_view code, std::string_view message);

// A token pair handed out by an account site.
struct IssuedTokens {
    std::string accessToken;
    std::string refreshToken;
};

// The backend API and the account sites' OAuth and profile endpoints over the demo accounts.
// The state lives in memory: seeded from the data folder, changed by requests, restored by
// reset(). Thread-safe.
class ApiState {
public:
    using Substitute = std::function<nlohmann::json(nlohmann::json)>;

    ApiState();
    ~ApiState();
    ApiState(const ApiState&) = delete;
    ApiState& operator=(const ApiState&) = delete;

    // Reads the data folder; `substitute` replaces the "${role}" placeholders. Throws
    // std::runtime_error naming the file at fault.
    void load(const std::filesystem::path& dir, const Substitute& substitute);
    // Back to the seed: every change, code and token dropped.
    void reset();

    // Answers a request to a backend host; false when its method and path name no endpoint.
    bool serveBackend(const httplib::Request& req, httplib::Response& res);
    // The same for the account site `site` ("eu" or "ru") and its proxy.
    bool serveSite(std::string_view site, const httplib::Request& req, httplib::Response& res);

    // Marks an unpaid invoice of either account paid, as a payment gateway would; false when no
    // unpaid invoice has that id.
    bool payInvoice(std::string_view invoiceId);
    // Where "/v1/pay-invoice-gateway" sends a redirect method's payer: the gateway's base.
    void setGatewayBase(std::string base);

    // Signs the site's demo account in without the authorize step. Throws
    // std::invalid_argument for a site without an account.
    IssuedTokens issueTokens(std::string_view site);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nimbra::devservice
