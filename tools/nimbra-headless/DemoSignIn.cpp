#include "tools/nimbra-headless/DemoSignIn.hpp"

#include <QUrl>
#include <QUrlQuery>

#include "App/Data/Net/Session.hpp"

namespace nimbra::headless {

std::optional<std::string> authorizationCodeFromRedirect(const data::PkceRequest& pkce,
                                                         std::string_view location) {
    const std::string& redirect = pkce.site.oauthRedirectURI;
    if (redirect.empty() || !location.starts_with(redirect)) return std::nullopt;
    // The address must end where the redirect address does: ".../app-callback-other" is
    // another page.
    if (location.size() > redirect.size()) {
        const char next = location[redirect.size()];
        const bool redirectHasQuery = redirect.find('?') != std::string::npos;
        if (next != '?' && next != '#' && !(redirectHasQuery && next == '&')) return std::nullopt;
    }
    const QUrl url = QUrl::fromEncoded(
        QByteArray(location.data(), static_cast<qsizetype>(location.size())), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("state")) ||
        query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toStdString() !=
            pkce.state) {
        return std::nullopt;
    }
    const std::string code =
        query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toStdString();
    if (code.empty()) return std::nullopt;
    return code;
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
    request.followRedirects = false;
    auto session = net::Session::direct(clock, net::timeouts::api);
    const net::Result result = co_await session->send(std::move(request), std::move(cancel));
    if (!result) co_return std::nullopt;
    const net::Response& response = result.response();
    if (response.status < 300 || response.status > 399) co_return std::nullopt;
    const auto location = response.header("Location");
    if (!location) co_return std::nullopt;
    co_return authorizationCodeFromRedirect(attempt, location->toStdString());
}

}  // namespace nimbra::headless
