#include "App/Data/Net/Exchange.hpp"

#include <QHostAddress>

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
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace nimbra::net
