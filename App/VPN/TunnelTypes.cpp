#include "App/VPN/TunnelTypes.hpp"

namespace nimbra::vpn {

using namespace nimbra::data;

TunnelServer TunnelServer::decode(const Json& json) {
    const Json& o = expectObject(json);
    return TunnelServer{
        decodeRequired<std::string>(o, "id"),
        decodeRequired<std::string>(o, "name"),
        decodeRequired<std::string>(o, "country"),
        decodeRequiredWith(o, "outboundJSON", &decodeBase64),
    };
}

Json TunnelServer::encode() const {
    Json out = Json::object();
    encodeRequired(out, "id", id);
    encodeRequired(out, "name", name);
    encodeRequired(out, "country", country);
    encodeRequired(out, "outboundJSON", base64Encode(outboundJSON));
    return out;
}

TunnelConfig TunnelConfig::decode(const Json& json) {
    const Json& o = expectObject(json);
    return TunnelConfig{
        decodeRequired<std::vector<TunnelServer>>(o, "servers"),
        decodeOptional<std::string>(o, "selectedServerId"),
        decodeRequired<bool>(o, "killSwitch"),
        decodeRequired<std::map<std::string, std::string>>(o, "notifTexts"),
        decodeRequired<DnsResolverSpec>(o, "dns"),
        decodeRequired<bool>(o, "portHopping"),
        decodeRequired<SplitTunnel>(o, "split"),
    };
}

Json TunnelConfig::encode() const {
    Json out = Json::object();
    encodeRequired(out, "servers", servers);
    encodeOptional(out, "selectedServerId", selectedServerId);
    encodeRequired(out, "killSwitch", killSwitch);
    encodeRequired(out, "notifTexts", notifTexts);
    encodeRequired(out, "dns", dns);
    encodeRequired(out, "portHopping", portHopping);
    encodeRequired(out, "split", split);
    return out;
}

}  // namespace nimbra::vpn
