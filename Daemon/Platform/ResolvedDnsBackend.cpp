#include "Daemon/Platform/ResolvedDnsBackend.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <charconv>
#include <cstring>

namespace nimbra::daemon {

namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kManagerPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
constexpr const char* kLink = "org.freedesktop.resolve1.Link";

// Frees what one bus call leaves behind.
struct Call {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ~Call() {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
};

struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};

// Fetches a link's array property and enters the array.
bool readLinkArray(sd_bus* bus, const std::string& path, const char* property,
                   const char* itemSignature, Call& call) {
    if (!bus) return false;
    std::string type = std::string("a") + itemSignature;
    return sd_bus_get_property(bus, kService, path.c_str(), kLink, property, &call.error,
                               &call.reply, type.c_str()) >= 0 &&
           sd_bus_message_enter_container(call.reply, SD_BUS_TYPE_ARRAY, itemSignature) >= 0;
}

}  // namespace

ResolvedDnsBackend::ResolvedDnsBackend(sd_bus* bus,
                                       std::function<std::vector<NetworkLink>()> listLinks)
    : bus_(bus), listLinks_(std::move(listLinks)) {}

ResolvedDnsBackend::~ResolvedDnsBackend() {
    sd_bus_flush_close_unref(bus_);
}

bool ResolvedDnsBackend::reachable(sd_bus* bus) {
    if (!bus) return false;
    Call call;
    return sd_bus_call_method(bus, kService, kManagerPath, "org.freedesktop.DBus.Peer", "Ping",
                              &call.error, &call.reply, "") >= 0;
}

std::string ResolvedDnsBackend::formatServer(const Server& server) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(server.family, server.address.data(), text, sizeof text);
    std::string result = text;
    if (server.port != 0) {
        result = server.family == AF_INET6 ? "[" + result + "]:" + std::to_string(server.port)
                                           : result + ":" + std::to_string(server.port);
    }
    if (!server.tlsName.empty()) result += "#" + server.tlsName;
    return result;
}

std::optional<ResolvedDnsBackend::Server> ResolvedDnsBackend::parseServer(const std::string& text) {
    Server server;
    std::string rest = text;
    if (size_t hash = rest.find('#'); hash != std::string::npos) {
        server.tlsName = rest.substr(hash + 1);
        rest.resize(hash);
        if (server.tlsName.empty()) return std::nullopt;
    }
    std::string host = rest;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = rest.substr(1, close - 1);
        std::string after = rest.substr(close + 1);
        if (after.empty() || after.front() != ':') return std::nullopt;
        port = after.substr(1);
    } else if (rest.find(':') == rest.rfind(':') && rest.find(':') != std::string::npos) {
        host = rest.substr(0, rest.find(':'));
        port = rest.substr(rest.find(':') + 1);
    }
    unsigned char bytes[16];
    if (inet_pton(AF_INET, host.c_str(), bytes) == 1) {
        server.family = AF_INET;
        server.address.assign(reinterpret_cast<char*>(bytes), 4);
    } else if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
        server.family = AF_INET6;
        server.address.assign(reinterpret_cast<char*>(bytes), 16);
    } else {
        return std::nullopt;
    }
    if (!port.empty() || (!rest.empty() && rest.front() == '[')) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return std::nullopt;
        server.port = static_cast<uint16_t>(value);
    }
    return server;
}

std::string ResolvedDnsBackend::formatDomain(const Domain& domain) {
    return domain.routingOnly ? "~" + domain.name : domain.name;
}

ResolvedDnsBackend::Domain ResolvedDnsBackend::parseDomain(const std::string& text) {
    if (!text.empty() && text.front() == '~') return {text.substr(1), true};
    return {text, false};
}

std::optional<int> ResolvedDnsBackend::indexOf(const std::string& service) {
    if (!indexes_) {
        indexes_.emplace();
        for (const auto& link : listLinks_ ? listLinks_() : std::vector<NetworkLink>{})
            indexes_->emplace(link.name, link.index);
    }
    auto found = indexes_->find(service);
    if (found == indexes_->end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> ResolvedDnsBackend::linkPath(int index) {
    if (!bus_) return std::nullopt;
    Call call;
    if (sd_bus_call_method(bus_, kService, kManagerPath, kManager, "GetLink", &call.error,
                           &call.reply, "i", index) < 0)
        return std::nullopt;
    const char* path = nullptr;
    if (sd_bus_message_read(call.reply, "o", &path) < 0) return std::nullopt;
    return std::string(path);
}

std::vector<std::string> ResolvedDnsBackend::services() {
    std::vector<std::string> names;
    if (!bus_ || !listLinks_) return names;
    indexes_.emplace();
    for (const auto& link : listLinks_()) {
        indexes_->emplace(link.name, link.index);
        // Only the links systemd-resolved keeps settings for.
        if (linkPath(link.index)) names.push_back(link.name);
    }
    return names;
}

std::optional<std::vector<ResolvedDnsBackend::Server>> ResolvedDnsBackend::readServers(
    const std::string& path) {
    Call call;
    if (!readLinkArray(bus_, path, "DNSEx", "(iayqs)", call)) return std::nullopt;
    std::vector<Server> result;
    for (;;) {
        int r = sd_bus_message_enter_container(call.reply, SD_BUS_TYPE_STRUCT, "iayqs");
        if (r < 0) return std::nullopt;
        if (r == 0) break;
        Server server;
        int32_t family = 0;
        const void* data = nullptr;
        size_t size = 0;
        const char* name = nullptr;
        if (sd_bus_message_read(call.reply, "i", &family) < 0 ||
            sd_bus_message_read_array(call.reply, 'y', &data, &size) < 0 ||
            sd_bus_message_read(call.reply, "qs", &server.port, &name) < 0 ||
            sd_bus_message_exit_container(call.reply) < 0)
            return std::nullopt;
        server.family = family;
        server.address.assign(static_cast<const char*>(data), size);
        server.tlsName = name ? name : "";
        if ((family == AF_INET && size == 4) || (family == AF_INET6 && size == 16))
            result.push_back(std::move(server));
    }
    return result;
}

std::optional<std::vector<ResolvedDnsBackend::Domain>> ResolvedDnsBackend::readDomains(
    const std::string& path) {
    Call call;
    if (!readLinkArray(bus_, path, "Domains", "(sb)", call)) return std::nullopt;
    std::vector<Domain> result;
    const char* name = nullptr;
    int routingOnly = 0;
    int r;
    while ((r = sd_bus_message_read(call.reply, "(sb)", &name, &routingOnly)) > 0)
        result.push_back({name, routingOnly != 0});
    if (r < 0) return std::nullopt;
    return result;
}

std::vector<std::string> ResolvedDnsBackend::servers(const std::string& service) {
    std::vector<std::string> result;
    auto index = indexOf(service);
    auto path = index ? linkPath(*index) : std::nullopt;
    auto list = path ? readServers(*path) : std::nullopt;
    for (const auto& server : list.value_or(std::vector<Server>{}))
        result.push_back(formatServer(server));
    return result;
}

std::optional<nlohmann::json> ResolvedDnsBackend::save(const std::string& service) {
    auto index = indexOf(service);
    auto path = index ? linkPath(*index) : std::nullopt;
    if (!path) return std::nullopt;
    auto servers = readServers(*path);
    auto domains = readDomains(*path);
    if (!servers || !domains) return std::nullopt;
    nlohmann::json saved{{"servers", nlohmann::json::array()},
                         {"domains", nlohmann::json::array()}};
    for (const auto& server : *servers) saved["servers"].push_back(formatServer(server));
    for (const auto& domain : *domains) saved["domains"].push_back(formatDomain(domain));
    return saved;
}

bool ResolvedDnsBackend::canRestore(const nlohmann::json& saved) const {
    if (!saved.is_object()) return false;
    auto servers = saved.find("servers");
    auto domains = saved.find("domains");
    if (servers == saved.end() || !servers->is_array() || domains == saved.end() ||
        !domains->is_array())
        return false;
    for (const auto& server : *servers)
        if (!server.is_string() || !parseServer(server.get<std::string>())) return false;
    for (const auto& domain : *domains)
        if (!domain.is_string()) return false;
    return true;
}

bool ResolvedDnsBackend::setOnLink(int index, const char* method, const char* itemSignature,
                                   const std::function<bool(sd_bus_message*)>& appendItems) {
    if (!bus_) return false;
    Message message;
    Call call;
    return sd_bus_message_new_method_call(bus_, &message.m, kService, kManagerPath, kManager,
                                          method) >= 0 &&
           sd_bus_message_append(message.m, "i", index) >= 0 &&
           sd_bus_message_open_container(message.m, SD_BUS_TYPE_ARRAY, itemSignature) >= 0 &&
           appendItems(message.m) && sd_bus_message_close_container(message.m) >= 0 &&
           sd_bus_call(bus_, message.m, 0, &call.error, &call.reply) >= 0;
}

bool ResolvedDnsBackend::setServers(int index, const std::vector<Server>& servers) {
    return setOnLink(index, "SetLinkDNSEx", "(iayqs)", [&](sd_bus_message* m) {
        for (const auto& server : servers) {
            if (sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "iayqs") < 0 ||
                sd_bus_message_append(m, "i", server.family) < 0 ||
                sd_bus_message_append_array(m, 'y', server.address.data(), server.address.size()) <
                    0 ||
                sd_bus_message_append(m, "qs", server.port, server.tlsName.c_str()) < 0 ||
                sd_bus_message_close_container(m) < 0)
                return false;
        }
        return true;
    });
}

bool ResolvedDnsBackend::setDomains(int index, const std::vector<Domain>& domains) {
    return setOnLink(index, "SetLinkDomains", "(sb)", [&](sd_bus_message* m) {
        for (const auto& domain : domains) {
            if (sd_bus_message_append(m, "(sb)", domain.name.c_str(),
                                      static_cast<int>(domain.routingOnly)) < 0)
                return false;
        }
        return true;
    });
}

bool ResolvedDnsBackend::pointAt(const std::string& service, const std::string& address) {
    auto index = indexOf(service);
    auto server = parseServer(address);
    if (!index || !server) return false;
    // "~." routes every name to this link, ahead of links without a routing domain.
    return setServers(*index, {*server}) && setDomains(*index, {{".", true}});
}

bool ResolvedDnsBackend::putBack(const std::string& service, const nlohmann::json& saved) {
    if (!canRestore(saved)) return false;
    auto index = indexOf(service);
    // A link that is gone took its settings with it: nothing is left to restore.
    if (!index || !linkPath(*index)) return bus_ != nullptr && reachable(bus_);
    std::vector<Server> servers;
    std::vector<Domain> domains;
    for (const auto& server : saved.at("servers")) servers.push_back(*parseServer(server));
    for (const auto& domain : saved.at("domains")) domains.push_back(parseDomain(domain));
    return setServers(*index, servers) && setDomains(*index, domains);
}

void ResolvedDnsBackend::flushCaches() {
    if (!bus_) return;
    Call call;
    sd_bus_call_method(bus_, kService, kManagerPath, kManager, "FlushCaches", &call.error,
                       &call.reply, "");
}

}  // namespace nimbra::daemon
