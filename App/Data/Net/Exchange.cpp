#include "App/Data/Net/Exchange.hpp"

#include "App/Data/Models/ServiceAddresses.hpp"

namespace nimbra::net {

bool Request::hasHeader(const QByteArray& name) const {
    for (const Header& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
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

}  // namespace nimbra::net
