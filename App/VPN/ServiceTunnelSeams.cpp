#include "App/VPN/ServiceTunnelSeams.hpp"

#include <algorithm>

#include <QUrl>

#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/EndpointsProvider.hpp"
#include "App/Data/Models/ProcessWide.hpp"

namespace nimbra::vpn {

namespace {

class BuiltinSeams final : public ServiceTunnelSeams {
public:
    std::vector<std::string> controlPlaneHosts() const override {
        std::vector<std::string> hosts;
        for (const std::string& base :
             {data::backendBase(), data::Constants::euSite().paymenterBase,
              data::Constants::ruSite().paymenterBase}) {
            std::string host = hostOf(base);
            if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
                hosts.push_back(std::move(host));
            }
        }
        return hosts;
    }

    std::optional<std::string> serviceTunnelBinary() const override { return std::nullopt; }
};

data::ProcessWide<const ServiceTunnelSeams>& installed() {
    static data::ProcessWide<const ServiceTunnelSeams> slot(
        [] { return std::shared_ptr<const ServiceTunnelSeams>(std::make_shared<BuiltinSeams>()); });
    return slot;
}

}  // namespace

std::shared_ptr<const ServiceTunnelSeams> ServiceTunnelSeams::current() {
    return installed().get();
}

void ServiceTunnelSeams::install(std::shared_ptr<const ServiceTunnelSeams> seams) {
    installed().set(std::move(seams));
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
