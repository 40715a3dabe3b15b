#include "App/VPN/ServiceTunnelSeams.hpp"

#include <algorithm>

#include <QUrl>

#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/EndpointsProvider.hpp"

namespace nimbra::vpn {

std::vector<std::string> BuiltinServiceTunnelSeams::controlPlaneHosts() const {
    std::vector<std::string> hosts;
    for (const std::string& base : {data::backendBase(), data::Constants::euSite().paymenterBase,
                                    data::Constants::ruSite().paymenterBase}) {
        std::string host = hostOf(base);
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            hosts.push_back(std::move(host));
        }
    }
    return hosts;
}

std::string ServiceTunnelSeams::hostOf(std::string_view base) {
    const QUrl url(QString::fromUtf8(base.data(), static_cast<qsizetype>(base.size())));
    if (!url.isValid() || url.host().isEmpty()) return {};
    std::string host = url.host(QUrl::FullyEncoded).toStdString();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    if (url.port() != -1) host += ":" + std::to_string(url.port());
    return host;
}

}  // namespace nimbra::vpn
