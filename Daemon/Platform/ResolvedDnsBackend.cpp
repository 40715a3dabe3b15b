/*
 * Sends name lookups to the tunnel's link by setting that link up in systemd-resolved over D-Bus,
 * and undoes it by reverting the link. A service is a link name, which is turned into a kernel
 * index through options_.listLinks and then, for reading properties, into a bus object path by
 * GetLink; both are looked up again on each use, so a link that was recreated is still found.
 * services or awaitServices names the link, pointAt sets its server, domains and default route,
 * pointsAt checks those same three, and putBack reverts them. Without listLinks no link is found,
 * and with a null bus no request is sent.
 */
#include "Daemon/Platform/ResolvedDnsBackend.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

namespace nimbra::daemon {

namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kManagerPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
constexpr const char* kLink = "org.freedesktop.resolve1.Link";
constexpr const char* kNoSuchLink = "org.freedesktop.resolve1.NoSuchLink";
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Frees what one bus call leaves behind.
struct Call {
    // Both fields start in an empty state that the destructor's calls accept, so a Call may be
    // destroyed before it was used or after a failure at any step.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Strings and arrays read from the reply point into it: copy them before the Call goes out of
    // scope.
    sd_bus_message* reply = nullptr;
    ~Call() {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
    // The D-Bus error name and message, or the system's text for a call that never got there.
    std::string reason(int r) const {
        if (sd_bus_error_is_set(&error))
            return std::string(error.name) + ": " + (error.message ? error.message : "");
        // sd-bus reports failures as negative errno values, while strerror wants them positive.
        return std::strerror(r < 0 ? -r : r);
    }
};

// Holds a request while it is being built, so that leaving early at a failed append still releases
// it.
struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};

}  // namespace

ResolvedDnsBackend::ResolvedDnsBackend(sd_bus* bus, DnsBackendOptions options)
    : bus_(bus), options_(std::move(options)) {}

ResolvedDnsBackend::~ResolvedDnsBackend() {
    // Sends what is still queued before closing; a null bus is accepted.
    sd_bus_flush_close_unref(bus_);
}

bool ResolvedDnsBackend::reachable(sd_bus* bus) {
    if (!bus) return false;
    Call call;
    // Any reply without an error will do. The bus stays the caller's here, since only the
    // constructor takes it over.
    return sd_bus_call_method(bus, kService, kManagerPath, "org.freedesktop.DBus.Peer", "Ping",
                              &call.error, &call.reply, "") >= 0;
}

std::optional<NetworkLink> ResolvedDnsBackend::tunnelLink() {
    if (!options_.listLinks) return std::nullopt;
    for (auto& link : options_.listLinks()) {
        // The first link in list order that fits either test wins, so a link holding the tunnel's
        // address is taken even if one with the tunnel's name comes later.
        if (link.name == options_.tunnelInterface) return link;
        for (const auto& address : link.addresses)
            if (address == options_.tunnelAddress) return link;
    }
    return std::nullopt;
}

std::optional<int> ResolvedDnsBackend::indexOf(const std::string& service) {
    if (!options_.listLinks) return std::nullopt;
    // Goes by name alone, unlike tunnelLink: callers pass the name that services gave out, which
    // may differ from options_.tunnelInterface when the link was found by its address.
    for (const auto& link : options_.listLinks())
        if (link.name == service) return link.index;
    return std::nullopt;
}

std::optional<std::string> ResolvedDnsBackend::linkPath(int index, std::string* reason) {
    if (!bus_) {
        if (reason) *reason = "no connection to the system bus";
        return std::nullopt;
    }
    Call call;
    int r = sd_bus_call_method(bus_, kService, kManagerPath, kManager, "GetLink", &call.error,
                               &call.reply, "i", index);
    const char* path = nullptr;
    if (r >= 0) r = sd_bus_message_read(call.reply, "o", &path);
    if (r < 0) {
        // The reason is written on failure only; a success leaves the caller's text as it was.
        if (reason) *reason = call.reason(r);
        return std::nullopt;
    }
    // The path lies inside the reply, so it is copied before call releases it.
    return std::string(path);
}

std::vector<std::string> ResolvedDnsBackend::otherDomains(int tunnelIndex) {
    std::vector<std::string> result;
    if (!bus_) return result;
    Call call;
    if (sd_bus_get_property(bus_, kService, kManagerPath, kManager, "Domains", &call.error,
                            &call.reply, "a(isb)") < 0 ||
        sd_bus_message_enter_container(call.reply, SD_BUS_TYPE_ARRAY, "(isb)") < 0)
        return result;
    int32_t index = 0;
    const char* name = nullptr;
    int routingOnly = 0;
    // A read returns 0 at the end of the array and a negative value on an error; both end the loop
    // and keep the names gathered so far.
    while (sd_bus_message_read(call.reply, "(isb)", &index, &name, &routingOnly) > 0) {
        // The tunnel's own entries are left out, as is ".", which pointAt adds itself. Search and
        // routing-only domains are taken alike.
        if (index == tunnelIndex || std::strcmp(name, ".") == 0 || *name == '\0') continue;
        if (std::find(result.begin(), result.end(), name) == result.end())
            result.emplace_back(name);
    }
    return result;
}

std::vector<std::string> ResolvedDnsBackend::services() {
    auto link = tunnelLink();
    // The kernel's link is not enough: resolved must know it too, or there would be nothing to
    // configure.
    if (!link || !linkPath(link->index)) return {};
    return {link->name};
}

std::vector<std::string> ResolvedDnsBackend::awaitServices(const std::function<bool()>& shouldStop,
                                                           std::string& reason) {
    // The engine creates the link while it starts, and resolved learns of it a moment later.
    const auto deadline = std::chrono::steady_clock::now() + options_.tunnelWait;
    // The link is looked up before the stop and time checks, so one attempt is made even with a
    // wait of zero. Being stopped and running out of time both return an empty list, with reason
    // telling what the last attempt lacked; after a success, reason may still hold the text of an
    // earlier attempt.
    for (;;) {
        auto link = tunnelLink();
        if (link && linkPath(link->index, &reason)) return {link->name};
        if (!link)
            reason = "no link named " + options_.tunnelInterface + " or holding " +
                     options_.tunnelAddress;
        if (shouldStop && shouldStop()) return {};
        if (std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::vector<std::string> ResolvedDnsBackend::servers(const std::string& service) {
    std::vector<std::string> result;
    auto index = indexOf(service);
    auto path = index ? linkPath(*index) : std::nullopt;
    if (!path) return result;
    Call call;
    if (sd_bus_get_property(bus_, kService, path->c_str(), kLink, "DNS", &call.error, &call.reply,
                            "a(iay)") < 0 ||
        sd_bus_message_enter_container(call.reply, SD_BUS_TYPE_ARRAY, "(iay)") < 0)
        return result;
    while (sd_bus_message_enter_container(call.reply, SD_BUS_TYPE_STRUCT, "iay") > 0) {
        int32_t family = 0;
        const void* data = nullptr;
        size_t size = 0;
        // Each struct must be read to its end and left before the next can be entered. An error
        // here discards the servers read so far rather than returning part of the list.
        if (sd_bus_message_read(call.reply, "i", &family) < 0 ||
            sd_bus_message_read_array(call.reply, 'y', &data, &size) < 0 ||
            sd_bus_message_exit_container(call.reply) < 0)
            return {};
        char text[INET6_ADDRSTRLEN] = {};
        // inet_ntop reads as many bytes as the family implies, so the length is checked first; an
        // entry that does not fit is skipped.
        if ((family == AF_INET && size == 4) || (family == AF_INET6 && size == 16)) {
            inet_ntop(family, data, text, sizeof text);
            result.emplace_back(text);
        }
    }
    return result;
}

bool ResolvedDnsBackend::pointsAt(const std::string& service, const std::string& address) {
    if (!DnsBackend::pointsAt(service, address)) return false;
    auto index = indexOf(service);
    auto path = index ? linkPath(*index) : std::nullopt;
    if (!path) return false;
    // Without "~.", the other links' domains and the default route, resolved would still ask
    // other links first.
    Call domains;
    std::set<std::string> routed;
    // If the domains cannot be read, routed stays empty, the test for "." fails and the answer is
    // false.
    if (sd_bus_get_property(bus_, kService, path->c_str(), kLink, "Domains", &domains.error,
                            &domains.reply, "a(sb)") >= 0 &&
        sd_bus_message_enter_container(domains.reply, SD_BUS_TYPE_ARRAY, "(sb)") >= 0) {
        const char* name = nullptr;
        int routingOnly = 0;
        while (sd_bus_message_read(domains.reply, "(sb)", &name, &routingOnly) > 0)
            if (routingOnly) routed.insert(name);
    }
    bool routesAll = routed.count(".") > 0;
    // The other links' domains are read afresh, so one that appeared after the switch counts: with
    // "." and "corp" routed here, a new "lan" on another link turns the result to false until
    // pointAt runs again.
    for (const auto& domain : otherDomains(*index))
        routesAll = routesAll && routed.count(domain) > 0;
    // sd-bus stores a D-Bus boolean through an int pointer, so this cannot be a bool.
    int defaultRoute = 0;
    Call route;
    return routesAll &&
           sd_bus_get_property_trivial(bus_, kService, path->c_str(), kLink, "DefaultRoute",
                                       &route.error, 'b', &defaultRoute) >= 0 &&
           defaultRoute;
}

std::optional<nlohmann::json> ResolvedDnsBackend::save(const std::string& service) {
    auto index = indexOf(service);
    if (!index) return std::nullopt;
    // Reverting needs nothing saved; the index is there for a person reading the file.
    return nlohmann::json{{"index", *index}};
}

bool ResolvedDnsBackend::canRestore(const nlohmann::json& saved) const {
    // Any object will do, as putBack reads nothing from it and looks the index up again.
    return saved.is_object();
}

DnsResult ResolvedDnsBackend::pointAt(const std::string& service, const std::string& address) {
    auto index = indexOf(service);
    if (!index) return DnsResult::failed("no link named " + service);
    if (!bus_) return DnsResult::failed("no connection to the system bus");
    // Sixteen bytes hold either family; IPv4 uses the first four.
    unsigned char bytes[16];
    int family = inet_pton(AF_INET, address.c_str(), bytes) == 1    ? AF_INET
                 : inet_pton(AF_INET6, address.c_str(), bytes) == 1 ? AF_INET6
                                                                    : 0;
    if (family == 0) return DnsResult::failed("not an address: " + address);

    // Builds and sends one request to the manager: the link index comes first, as all three
    // methods expect, then whatever append adds. Once a step fails, r stays negative and the later
    // steps are skipped, so the first error is the one reported.
    auto call = [&](const char* method, auto append) -> DnsResult {
        Message message;
        Call call;
        int r = sd_bus_message_new_method_call(bus_, &message.m, kService, kManagerPath, kManager,
                                               method);
        if (r >= 0) r = sd_bus_message_append(message.m, "i", *index);
        if (r >= 0) r = append(message.m);
        // A timeout of 0 selects the default of sd-bus.
        if (r >= 0) r = sd_bus_call(bus_, message.m, 0, &call.error, &call.reply);
        if (r < 0) return DnsResult::failed(std::string(method) + ": " + call.reason(r));
        return {};
    };
    // The server goes first, so the link has its resolver before names are routed to it. A failure
    // in a later call returns at once and leaves the earlier settings in place; putBack clears
    // them.
    if (auto r = call("SetLinkDNS",
                      [&](sd_bus_message* m) {
                          // The argument is an array holding one struct: the address family, then
                          // the raw address bytes.
                          int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(iay)");
                          if (r >= 0)
                              r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "iay");
                          if (r >= 0) r = sd_bus_message_append(m, "i", family);
                          if (r >= 0)
                              r = sd_bus_message_append_array(m, 'y', bytes,
                                                              family == AF_INET ? 4 : 16);
                          if (r >= 0) r = sd_bus_message_close_container(m);
                          if (r >= 0) r = sd_bus_message_close_container(m);
                          return r;
                      });
        !r)
        return r;
    // "~." makes this link the one for every name and the default route keeps it so; the names
    // under another link's domain would go to that link alone unless this one routes it too.
    const std::vector<std::string> others = otherDomains(*index);
    if (auto r = call("SetLinkDomains",
                      [&](sd_bus_message* m) {
                          int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(sb)");
                          // The 1 marks a domain as routing-only, which is what pointsAt looks
                          // for. The call sets the link's whole list, so everything goes into one
                          // message: with "corp" and "lan" on other links it carries ".", "corp"
                          // and "lan".
                          if (r >= 0) r = sd_bus_message_append(m, "(sb)", ".", 1);
                          for (const auto& domain : others)
                              if (r >= 0) r = sd_bus_message_append(m, "(sb)", domain.c_str(), 1);
                          if (r >= 0) r = sd_bus_message_close_container(m);
                          return r;
                      });
        !r)
        return r;
    return call("SetLinkDefaultRoute",
                [](sd_bus_message* m) { return sd_bus_message_append(m, "b", 1); });
}

DnsResult ResolvedDnsBackend::putBack(const std::string& service, const nlohmann::json& saved) {
    if (!canRestore(saved)) return DnsResult::failed("unreadable backup entry");
    auto index = indexOf(service);
    // A link that is gone took its settings with it.
    if (!index) return {};
    if (!bus_) return DnsResult::failed("no connection to the system bus");
    Call call;
    int r = sd_bus_call_method(bus_, kService, kManagerPath, kManager, "RevertLink", &call.error,
                               &call.reply, "i", *index);
    // The link can vanish between the lookup above and this call; resolved then answers
    // NoSuchLink, which counts as undone just like a missing index.
    if (r >= 0 || sd_bus_error_has_name(&call.error, kNoSuchLink)) return {};
    return DnsResult::failed("RevertLink: " + call.reason(r));
}

void ResolvedDnsBackend::flushCaches() {
    if (!bus_) return;
    Call call;
    // The result is ignored and nothing is reported to the caller; call still releases the error
    // and the reply.
    sd_bus_call_method(bus_, kService, kManagerPath, kManager, "FlushCaches", &call.error,
                       &call.reply, "");
}

}  // namespace nimbra::daemon
