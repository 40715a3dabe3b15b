/*
 * Answers questions about exchanges: which headers are set, whether a request holds credentials,
 * and whether a URL may receive them or shares an origin with another. Header names are compared
 * without regard to case.
 */
#include "App/Data/Net/Exchange.hpp"

#include "App/Data/Models/ServiceAddresses.hpp"

namespace nimbra::net {

bool Request::hasHeader(const QByteArray& name) const {
    for (const Header& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

bool Request::carriesCredentials() const {
    // Presence is what counts, so an empty Authorization header makes this true as well.
    return hasHeader("Authorization") || hasHeader("Cookie") || hasHeader("Proxy-Authorization");
}

std::optional<QByteArray> Response::header(const QByteArray& name) const {
    for (const Header& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return header.second;
    }
    return std::nullopt;
}

bool mayCarryCredentials(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && data::isLoopbackHost(url.host().toStdString());
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const QString scheme = a.scheme().toLower();
    if (scheme != b.scheme().toLower()) return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

}  // namespace nimbra::net
