#include "Daemon/EngineConfigPolicy.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbra::daemon {

// Named inside the anonymous namespace: the unity build puts other daemon sources in this unit.
namespace {
namespace engine_policy {

using nlohmann::json;

struct Shape;
struct Family;

// What the value of an allowed key may be. A plain value (a text, number, boolean or null, or a
// list of them) passes wherever an object or list is expected: it has no keys that could name a
// file, and the engine refuses it itself.
enum class Value {
    plain,     // only plain
    object,    // an object of `shape`
    objects,   // a list of objects of `shape`
    member,    // an object of `family`, its shape picked by the family's key
    members,   // a list of such objects
    headers,   // an object of free names with plain values
    loopback,  // a loopback address; required where it is allowed
};

struct Field {
    std::string_view key;
    Value value = Value::plain;
    const Shape* shape = nullptr;
    const Family* family = nullptr;
};

struct Shape {
    std::vector<Field> fields;
    // Where the stand-in engine reads its markers.
    bool markers = false;
};

// Object kinds told apart by the text of one key: "type", or a route rule's "action".
struct Family {
    std::string_view what;
    std::string_view key;
    std::vector<std::pair<std::string_view, const Shape*>> kinds;
};

std::vector<Field> joined(std::vector<Field> head, std::initializer_list<Field> tail) {
    head.insert(head.end(), tail);
    return head;
}

// The allow-list. The builder's own pieces (tun, control bypass, DNS backup legs, split tunnel,
// service-tunnel exemption) are taken key for key; a server's outbound comes from the service as
// it is, so the protocols a server may have take their client options that name no file.
struct Schema {
    Schema() = default;
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    Shape log{{{"level"}, {"timestamp"}, {"disabled"}, {"output"}}};

    // DNS: the resolver's server direct and through the tunnel, and the rule that sends the
    // programs kept out of the tunnel to the direct one. No "hosts" server (a file) and no rule
    // sets.
    Shape dnsServer{{{"tag"}, {"server"}, {"detour"}}};
    Family dnsServers{
        "DNS server",
        "type",
        {{"https", &dnsServer}, {"tls", &dnsServer}, {"udp", &dnsServer}, {"tcp", &dnsServer}}};
    Shape dnsRule{{{"process_path_regex"}, {"server"}}};
    Shape dns{{{"servers", Value::members, nullptr, &dnsServers},
               {"rules", Value::objects, &dnsRule},
               {"final"},
               {"strategy"}}};

    // Inbounds: the tunnel, the control bypass proxy and the DNS backup legs' entry. None takes
    // TLS, whose server side would read a certificate and key from files.
    Shape tun{{{"tag"},
               {"interface_name"},
               {"address"},
               {"mtu"},
               {"auto_route"},
               {"strict_route"},
               {"stack"},
               {"route_exclude_address"}}};
    Shape proxyUser{{{"username"}, {"password"}}};
    // The engine runs as root: a listener it opens beside the tunnel stays on loopback (no
    // "listen" would mean every address).
    Shape httpInbound{{{"tag"},
                       {"listen", Value::loopback},
                       {"listen_port"},
                       {"users", Value::objects, &proxyUser}}};
    Shape legUser{{{"name"}, {"uuid"}}};
    Shape vlessInbound{{{"tag"},
                        {"listen", Value::loopback},
                        {"listen_port"},
                        {"users", Value::objects, &legUser}}};
    Family inbounds{
        "inbound", "type", {{"tun", &tun}, {"http", &httpInbound}, {"vless", &vlessInbound}}};

    // A server's TLS with inline material only: no "certificate_path", no client certificate or
    // key, no ECH "config_path".
    Shape utls{{{"enabled"}, {"fingerprint"}}};
    Shape reality{{{"enabled"}, {"public_key"}, {"short_id"}}};
    Shape ech{{{"enabled"},
               {"config"},
               {"pq_signature_schemes_enabled"},
               {"dynamic_record_sizing_disabled"},
               {"query_server_name"}}};
    Shape tls{{{"enabled"},
               {"disable_sni"},
               {"server_name"},
               {"insecure"},
               {"alpn"},
               {"min_version"},
               {"max_version"},
               {"cipher_suites"},
               {"curve_preferences"},
               {"certificate"},
               {"certificate_public_key_sha256"},
               {"fragment"},
               {"fragment_fallback_delay"},
               {"record_fragment"},
               {"utls", Value::object, &utls},
               {"reality", Value::object, &reality},
               {"ech", Value::object, &ech}}};
    Shape brutal{{{"enabled"}, {"up_mbps"}, {"down_mbps"}}};
    Shape multiplex{{{"enabled"},
                     {"protocol"},
                     {"max_connections"},
                     {"min_streams"},
                     {"max_streams"},
                     {"padding"},
                     {"brutal", Value::object, &brutal}}};
    Shape httpTransport{{{"host"},
                         {"path"},
                         {"method"},
                         {"headers", Value::headers},
                         {"idle_timeout"},
                         {"ping_timeout"}}};
    Shape wsTransport{
        {{"path"}, {"headers", Value::headers}, {"max_early_data"}, {"early_data_header_name"}}};
    Shape quicTransport{};
    Shape grpcTransport{
        {{"service_name"}, {"idle_timeout"}, {"ping_timeout"}, {"permit_without_stream"}}};
    Shape httpUpgradeTransport{{{"host"}, {"path"}, {"headers", Value::headers}}};
    Family transport{"transport",
                     "type",
                     {{"http", &httpTransport},
                      {"ws", &wsTransport},
                      {"quic", &quicTransport},
                      {"grpc", &grpcTransport},
                      {"httpupgrade", &httpUpgradeTransport}}};
    Shape udpOverTcp{{{"enabled"}, {"version"}}};
    Shape obfs{{{"type"}, {"password"}}};
    Shape peer{{{"address"},
                {"port"},
                {"public_key"},
                {"pre_shared_key"},
                {"allowed_ips"},
                {"persistent_keepalive_interval"},
                {"reserved"}}};

    // How a server's outbound dials; "netns" (a path) is not among them.
    std::vector<Field> dial{
        {"detour"},         {"bind_interface"}, {"inet4_bind_address"}, {"inet6_bind_address"},
        {"routing_mark"},   {"reuse_addr"},     {"connect_timeout"},    {"tcp_fast_open"},
        {"tcp_multi_path"}, {"udp_fragment"},   {"domain_strategy"},    {"fallback_delay"}};
    std::vector<Field> server = joined(dial, {{"tag"}, {"server"}, {"server_port"}, {"network"}});

    // Outbounds: the protocols a server may have, and the builder's own direct, automatic choice
    // and DNS backup legs (VLESS to 127.0.0.1). Shadowsocks plugins are left out: their options
    // can name a certificate file.
    Shape vless{joined(server, {{"uuid"},
                                {"flow"},
                                {"packet_encoding"},
                                {"tls", Value::object, &tls},
                                {"multiplex", Value::object, &multiplex},
                                {"transport", Value::member, nullptr, &transport}}),
                true};
    Shape vmess{joined(server, {{"uuid"},
                                {"security"},
                                {"alter_id"},
                                {"global_padding"},
                                {"authenticated_length"},
                                {"packet_encoding"},
                                {"tls", Value::object, &tls},
                                {"multiplex", Value::object, &multiplex},
                                {"transport", Value::member, nullptr, &transport}}),
                true};
    Shape trojan{joined(server, {{"password"},
                                 {"tls", Value::object, &tls},
                                 {"multiplex", Value::object, &multiplex},
                                 {"transport", Value::member, nullptr, &transport}}),
                 true};
    Shape shadowsocks{joined(server, {{"method"},
                                      {"password"},
                                      {"udp_over_tcp", Value::object, &udpOverTcp},
                                      {"multiplex", Value::object, &multiplex}}),
                      true};
    Shape hysteria2{joined(server, {{"server_ports"},
                                    {"hop_interval"},
                                    {"up_mbps"},
                                    {"down_mbps"},
                                    {"obfs", Value::object, &obfs},
                                    {"password"},
                                    {"tls", Value::object, &tls},
                                    {"brutal_debug"}}),
                    true};
    Shape direct{{{"tag"}, {"inet4_bind_address"}}, true};
    Shape urltest{{{"tag"}, {"outbounds"}, {"url"}, {"interval"}}, true};
    Family outbounds{"outbound",
                     "type",
                     {{"vless", &vless},
                      {"vmess", &vmess},
                      {"trojan", &trojan},
                      {"shadowsocks", &shadowsocks},
                      {"hysteria2", &hysteria2},
                      {"direct", &direct},
                      {"urltest", &urltest}}};

    // A WireGuard server; no "system" interface of the host's own.
    Shape wireguard{joined(dial, {{"tag"},
                                  {"mtu"},
                                  {"address"},
                                  {"private_key"},
                                  {"listen_port"},
                                  {"peers", Value::objects, &peer},
                                  {"udp_timeout"},
                                  {"workers"}})};
    Family endpoints{"endpoint", "type", {{"wireguard", &wireguard}}};

    // Route rules: the builder matches by inbound, proxy user, port, destination and program
    // ("process_path" names a program only to match it). No rule sets, which are files or
    // downloads.
    std::vector<Field> match{{"inbound"},           {"auth_user"}, {"port"},
                             {"ip_cidr"},           {"domain"},    {"process_path"},
                             {"process_path_regex"}};
    Shape routeTo{joined(match, {{"outbound"}, {"override_address"}})};
    Shape matchOnly{match};
    Family rules{"route action",
                 "action",
                 {{"route", &routeTo}, {"reject", &matchOnly}, {"hijack-dns", &matchOnly}}};
    Shape route{{{"rules", Value::members, nullptr, &rules},
                 {"final"},
                 {"auto_detect_interface"},
                 {"default_domain_resolver"},
                 {"find_process"}}};

    // No "experimental" (cache file, external UI and its download, APIs), no "certificate"
    // store, no "services", no "ntp".
    Shape document{{{"log", Value::object, &log},
                    {"dns", Value::object, &dns},
                    {"inbounds", Value::members, nullptr, &inbounds},
                    {"outbounds", Value::members, nullptr, &outbounds},
                    {"endpoints", Value::members, nullptr, &endpoints},
                    {"route", Value::object, &route}},
                   true};
};

const Schema& schema() {
    static const Schema instance;
    return instance;
}

constexpr const char* kMarkersKey = "fake_sing_box";
constexpr std::size_t kQuotedLimit = 64;

// Texts from the client go into the reply and the daemon log: escaped and cut short.
std::string shown(std::string_view text) {
    const bool cut = text.size() > kQuotedLimit;
    std::string out = json(std::string(text.substr(0, kQuotedLimit)))
                          .dump(-1, ' ', true, json::error_handler_t::replace);
    if (cut) out.insert(out.size() - 1, "...");
    return out;
}

bool isPlainName(std::string_view key) {
    if (key.empty() || key.size() > kQuotedLimit) return false;
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

std::string member(const std::string& at, std::string_view key) {
    if (!isPlainName(key)) return at + "[" + shown(key) + "]";
    return at.empty() ? std::string(key) : at + "." + std::string(key);
}

std::string element(const std::string& at, std::size_t index) {
    return at + "[" + std::to_string(index) + "]";
}

bool isScalar(const json& value) {
    return value.is_string() || value.is_number() || value.is_boolean() || value.is_null();
}

bool isLoopbackAddress(const json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    unsigned char address[16];
    if (inet_pton(AF_INET, text.c_str(), address) == 1) return address[0] == 127;
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return inet_pton(AF_INET6, text.c_str(), address) == 1 &&
           std::memcmp(address, kLoopback6, sizeof address) == 0;
}

bool isPlain(const json& value) {
    if (isScalar(value)) return true;
    if (!value.is_array()) return false;
    for (const json& item : value) {
        if (!isScalar(item)) return false;
    }
    return true;
}

// Walks the document along the schema and keeps the first reason to refuse it.
class Walk {
public:
    explicit Walk(bool markers) : markers_(markers) {}

    std::optional<std::string> refusal;

    void object(const json& value, const Shape& shape, const std::string& at,
                std::string_view kindKey = {}) {
        for (auto it = value.begin(); it != value.end() && !refusal; ++it) {
            const std::string& key = it.key();
            if (!kindKey.empty() && key == kindKey) continue;
            if (markers_ && shape.markers && key == kMarkersKey) continue;
            const Field* field = find(shape, key);
            if (!field) {
                refuse(member(at, key) + " is not allowed");
                return;
            }
            check(it.value(), *field, member(at, key));
        }
        for (const Field& field : shape.fields) {
            if (refusal) return;
            if (field.value == Value::loopback && !value.contains(field.key)) {
                refuse(member(at, field.key) + " must be a loopback address");
            }
        }
    }

private:
    static const Field* find(const Shape& shape, std::string_view key) {
        for (const Field& field : shape.fields) {
            if (field.key == key) return &field;
        }
        return nullptr;
    }

    void refuse(std::string why) {
        if (!refusal) refusal = std::move(why);
    }

    void check(const json& value, const Field& field, const std::string& at) {
        if (field.value == Value::loopback) {
            if (!isLoopbackAddress(value)) refuse(at + " must be a loopback address");
            return;
        }
        if (isPlain(value)) return;
        switch (field.value) {
            case Value::plain:
                return refuse(at + " must be a text, number or switch");
            case Value::object:
                if (!value.is_object()) return refuse(at + " must be an object");
                return object(value, *field.shape, at);
            case Value::objects:
                return list(value, at, [&](const json& item, const std::string& where) {
                    object(item, *field.shape, where);
                });
            case Value::member:
                if (!value.is_object()) return refuse(at + " must be an object");
                return kind(value, *field.family, at);
            case Value::members:
                return list(value, at, [&](const json& item, const std::string& where) {
                    kind(item, *field.family, where);
                });
            case Value::loopback:
                return;
            case Value::headers:
                if (!value.is_object()) return refuse(at + " must be an object");
                for (auto it = value.begin(); it != value.end(); ++it) {
                    if (!isPlain(it.value()))
                        return refuse(member(at, it.key()) + " must be a text or list of texts");
                }
                return;
        }
    }

    template <typename Each>
    void list(const json& value, const std::string& at, const Each& each) {
        if (!value.is_array()) return refuse(at + " must be a list");
        for (std::size_t i = 0; i < value.size() && !refusal; ++i) {
            const std::string where = element(at, i);
            if (isScalar(value[i])) continue;
            if (!value[i].is_object()) return refuse(where + " must be an object");
            each(value[i], where);
        }
    }

    void kind(const json& value, const Family& family, const std::string& at) {
        const auto name = value.find(family.key);
        if (name == value.end() || !name->is_string()) {
            return refuse(at + ": " + std::string(family.what) + " without a text \"" +
                          std::string(family.key) + "\"");
        }
        const std::string& text = name->get_ref<const std::string&>();
        for (const auto& [kindName, shape] : family.kinds) {
            if (kindName == text) return object(value, *shape, at, family.key);
        }
        refuse(member(at, family.key) + ": " + std::string(family.what) + " " + shown(text) +
               " is not allowed");
    }

    const bool markers_;
};

}  // namespace engine_policy
}  // namespace

std::optional<std::string> EngineConfigPolicy::refusal(const nlohmann::json& config,
                                                       Options options) {
    if (!config.is_object()) return std::string("the configuration must be an object");
    engine_policy::Walk walk(options.acceptTestMarkers);
    walk.object(config, engine_policy::schema().document, {});
    return walk.refusal;
}

}  // namespace nimbra::daemon
