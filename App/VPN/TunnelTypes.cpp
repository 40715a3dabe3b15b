/*
 * Converts servers and connect settings to and from JSON, and strips from an outbound the keys
 * that name local files. Each decode and encode pair uses the same key names and must change
 * together. The stripping walks the document recursively, editing it in place while recording the
 * position of each removed key.
 */
#include "App/VPN/TunnelTypes.hpp"

namespace nimbra::vpn {

using namespace nimbra::data;

namespace {

// The engine matches keys without regard to case ("ı" included, which it takes for "I"), so
// the endings are compared the same way.
bool namesLocalFile(const std::string& key) {
    std::string folded;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The two bytes are "ı" in UTF-8, so "_fıle" folds to "_file" and is caught. At the last
        // byte the comparison covers one byte and cannot match.
        if (key.compare(i, 2, "\xC4\xB1") == 0) {
            folded += 'i';
            ++i;
        } else {
            const char c = key[i];
            folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return folded.ends_with("_path") || folded.ends_with("_file");
}

// `at` is the position of `value`, empty at the top. {"tls": {"key_path": …}} reports
// "tls.key_path", and a match in the first element of "peers" reports "peers.0.key_path".
void dropLocalFileKeys(Json& value, const std::string& at, std::vector<std::string>& dropped) {
    const auto inner = [&](const std::string& key) { return at.empty() ? key : at + "." + key; };
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            const std::string& key = it.key();
            if (namesLocalFile(key)) {
                // The position is recorded before the erase, since `key` refers into the element
                // being removed. Its whole value goes with it and is not searched further.
                dropped.push_back(inner(key));
                it = value.erase(it);
            } else {
                dropLocalFileKeys(it.value(), inner(key), dropped);
                ++it;
            }
        }
    } else if (value.is_array()) {
        // Elements are not removed from arrays, so the reported numbers are the positions in the
        // original document.
        for (std::size_t i = 0; i < value.size(); ++i)
            dropLocalFileKeys(value[i], inner(std::to_string(i)), dropped);
    }
}

}  // namespace

std::vector<std::string> dropLocalFileKeys(Json& outbound) {
    std::vector<std::string> dropped;
    dropLocalFileKeys(outbound, {}, dropped);
    return dropped;
}

TunnelServer TunnelServer::decode(const Json& json) {
    const Json& o = expectObject(json);
    // The values fill the members in declaration order. Swapping two strings here or in the struct
    // would still compile and mix up the fields.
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
    // JSON text must be valid UTF-8; Base64 carries the bytes unchanged whatever they are.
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
