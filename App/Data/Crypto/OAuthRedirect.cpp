/*
 * Decides whether an address is the redirect of a given sign-in attempt and takes the code from
 * it. authorizationCode() checks in a fixed order: the address itself, then the state, and only
 * then is the code handed out.
 */
#include "App/Data/Crypto/OAuthRedirect.hpp"

#include <QUrl>
#include <QUrlQuery>

namespace nimbra::data {

namespace {

QUrl parsedAddress(std::string_view text) {
    return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                QUrl::StrictMode);
}

int defaultPortOf(const QString& scheme) {
    if (scheme == QLatin1String("https")) return 443;
    if (scheme == QLatin1String("http")) return 80;
    return -1;
}

}  // namespace

bool isRedirectAddress(std::string_view address, std::string_view redirect) {
    const QUrl url = parsedAddress(address);
    const QUrl target = parsedAddress(redirect);
    if (!url.isValid() || !target.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == target.scheme().toLower() &&
           url.host().compare(target.host(), Qt::CaseInsensitive) == 0 &&
           url.port(defaultPortOf(scheme)) == target.port(defaultPortOf(scheme)) &&
           url.path(QUrl::FullyEncoded) == target.path(QUrl::FullyEncoded);
}

RedirectItems redirectItems(std::string_view address, std::string_view expectedState) {
    const QUrlQuery query(parsedAddress(address));
    const auto item = [&](const QString& name) -> std::optional<std::string> {
        if (!query.hasQueryItem(name)) return std::nullopt;
        return query.queryItemValue(name, QUrl::FullyDecoded).toStdString();
    };
    const auto state = item(QStringLiteral("state"));
    auto code = item(QStringLiteral("code"));
    RedirectItems items;
    // The emptiness test is needed because a bare "state=" reads as an empty string, which would
    // equal an empty expected state.
    items.stateMatches = state && !expectedState.empty() && *state == expectedState;
    if (code && !code->empty()) items.code = std::move(code);
    return items;
}

std::optional<std::string> authorizationCode(const PkceRequest& pkce, std::string_view address) {
    // An address that is not the redirect is turned away before its query is read.
    if (!isRedirectAddress(address, pkce.site.oauthRedirectURI)) return std::nullopt;
    RedirectItems items = redirectItems(address, pkce.state);
    if (!items.stateMatches) return std::nullopt;
    return std::move(items.code);
}

}  // namespace nimbra::data
