/*
 * Gets an authorisation code with a single web request: it builds the authorisation address for
 * the attempt, sends it and reads the code from the redirect that comes back. Each failure on the
 * way ends in an empty result without a reason.
 */
#include "tools/nimbra-headless/DemoSignIn.hpp"

#include <QUrl>

#include "App/Data/Crypto/OAuthRedirect.hpp"
#include "App/Data/Net/Session.hpp"

namespace nimbra::headless {

std::optional<std::string> authorizationCodeFromRedirect(const data::PkceRequest& pkce,
                                                         std::string_view location) {
    return data::authorizationCode(pkce, location);
}

QCoro::Task<std::optional<std::string>> demoAuthorizationCode(core::Clock& clock,
                                                              const data::PkceRequest& pkce,
                                                              std::string base,
                                                              std::optional<std::string> email,
                                                              core::CancelToken cancel) {
    // Copied before the first await: the caller's record need not outlive the call.
    const data::PkceRequest attempt = pkce;
    net::Request request;
    request.url = QUrl(QString::fromStdString(data::authorizeURL(attempt, base, std::move(email))));
    // The redirect itself is the answer: if it were followed, its Location header would not reach
    // the code below.
    request.followRedirects = false;
    auto session = net::Session::direct(clock, net::timeouts::api);
    const net::Result result = co_await session->send(std::move(request), std::move(cancel));
    if (!result) co_return std::nullopt;
    const net::Response& response = result.response();
    // Only a 3xx answer can carry the code; a page served with status 200, for example, gives
    // nothing.
    if (response.status < 300 || response.status > 399) co_return std::nullopt;
    const auto location = response.header("Location");
    if (!location) co_return std::nullopt;
    co_return authorizationCodeFromRedirect(attempt, location->toStdString());
}

}  // namespace nimbra::headless
