/*
 * Builds the table of addresses the process talks to, either from fixed https hosts or from one
 * base address given in the environment. The first call of current() reads the variable and hands
 * it to fromSetting(), which parses it into a ServiceBase and lets redirected() turn each role's
 * port offset and path into a URL. A missing, empty or refused value ends in production(), so a
 * caller gets a complete table whichever way it goes. The result is kept for the life of the
 * process.
 */
#include "App/Data/Models/ServiceAddresses.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <iostream>

namespace nimbra::data {

// The text forms are compared exactly, so "LOCALHOST" does not count as loopback.
bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") {
        return true;
    }
    in_addr addr{};
    const std::string text(host);
    return inet_pton(AF_INET, text.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

namespace {

bool refuse(std::string* why, std::string reason) {
    if (why) {
        *why = std::move(reason);
    }
    return false;
}

}  // namespace

// The pointer leads into the constant kServiceRoles table, so it stays valid and must not be
// freed; null means no role has that name.
const ServiceRole* findServiceRole(std::string_view name) {
    for (const ServiceRole& role : kServiceRoles) {
        if (role.name == name) {
            return &role;
        }
    }
    return nullptr;
}

std::string ServiceBase::roleBase(int offset) const {
    return scheme + "://" + host + ":" + std::to_string(port + offset);
}

std::string ServiceBase::roleUrl(std::string_view role) const {
    const ServiceRole* found = findServiceRole(role);
    return found ? roleBase(found->offset) + std::string(found->path) : std::string();
}

std::optional<ServiceBase> ServiceBase::parse(std::string_view text, std::string* why) {
    ServiceBase base;
    std::string_view rest;
    if (text.starts_with("http://")) {
        base.scheme = "http";
        rest = text.substr(7);
    } else if (text.starts_with("https://")) {
        base.scheme = "https";
        rest = text.substr(8);
    } else {
        refuse(why, "not an http:// or https:// address");
        return std::nullopt;
    }
    // One closing slash is forgiven. It has to go before the next check, which refuses a slash
    // anywhere in what is left.
    if (rest.ends_with('/')) {
        rest.remove_suffix(1);
    }
    if (rest.find_first_of("/?#@ \t\r\n") != std::string_view::npos) {
        refuse(why, "a base address has no path, query or user");
        return std::nullopt;
    }
    std::string_view portText;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            refuse(why, "unclosed IPv6 literal");
            return std::nullopt;
        }
        // The brackets stay in the host, because roleBase() puts a colon and a port right behind
        // it. Afterwards `rest` holds only what follows the bracket, so a colon found in it below
        // belongs to the port and not to the IPv6 address.
        base.host = std::string(rest.substr(0, close + 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            refuse(why, "garbage after the host");
            return std::nullopt;
        }
        portText = rest.empty() ? std::string_view() : rest.substr(1);
    } else {
        const auto colon = rest.find(':');
        base.host = std::string(rest.substr(0, colon));
        portText = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (base.host.empty() || base.host == "[]") {
        refuse(why, "no host");
        return std::nullopt;
    }
    base.port = base.scheme == "https" ? 443 : 80;
    // Looking for the colon itself tells "host", which keeps the scheme's default port, from
    // "host:", which is refused for its empty port.
    if (rest.find(':') != std::string_view::npos) {
        int port = 0;
        const auto [end, ec] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // The number must use up the whole text: "80x" stops early at the "x" and is refused, as
        // are "0" and negative numbers.
        if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
            port < 1) {
            refuse(why, "bad port");
            return std::nullopt;
        }
        base.port = port;
    }
    // The last port of the block must still exist: 65504 + 32 - 1 is 65535 and passes, 65505 is
    // refused.
    if (base.port + kServicePortBlock - 1 > 65535) {
        refuse(why, "the port block runs past 65535");
        return std::nullopt;
    }
    if (base.scheme == "http" && !isLoopbackHost(base.host)) {
        refuse(why, "http:// is accepted on loopback only");
        return std::nullopt;
    }
    return base;
}

std::string ServiceAddresses::backendPrimaryV1() const {
    return backendPrimary + "/v1";
}

std::optional<std::string> ServiceAddresses::siteBase(std::string_view id) const {
    if (id == "eu") {
        return siteEu;
    }
    if (id == "ru") {
        return siteRu;
    }
    return std::nullopt;
}

ServiceAddresses ServiceAddresses::production() {
    return ServiceAddresses{
        .backendPrimary = "https://api.nimbra-vpn.eu",
        .backendProxies = {"https://edge.nimbra-vpn.net"},
        .siteEu = "https://my.nimbra-vpn.eu",
        .siteRu = "https://my.nimbra-vpn.ru",
        .countryServices = {"https://geo.nimbra-vpn.eu/country", "https://geo.nimbra-vpn.net",
                            "https://geo.nimbra-vpn.ru/country-iso",
                            "https://edge.nimbra-vpn.eu/cdn-cgi/trace"},
        .ipEchoServices = {"https://ip.nimbra-vpn.eu", "https://ip.nimbra-vpn.net",
                           "https://ip.nimbra-vpn.ru"},
        // Literal addresses, so the exit address can be read without name resolution.
        .tracePages = {"https://1.1.1.1/cdn-cgi/trace", "https://1.0.0.1/cdn-cgi/trace"},
    };
}

// The role names here must match kServiceRoles letter for letter, since roleUrl() answers an
// unknown name with an empty string and not with an error.
ServiceAddresses ServiceAddresses::redirected(const ServiceBase& base) {
    const auto url = [&](std::string_view role) { return base.roleUrl(role); };
    return ServiceAddresses{
        .backendPrimary = url("backend"),
        .backendProxies = {url("backend-proxy-1")},
        .siteEu = url("site-eu"),
        .siteRu = url("site-ru"),
        .countryServices = {url("country-text"), url("country-json"), url("country-iso"),
                            url("country-trace")},
        .ipEchoServices = {url("echo-1"), url("echo-2"), url("echo-3")},
        .tracePages = {url("trace-1"), url("trace-2")},
    };
}

ServiceAddresses ServiceAddresses::fromSetting(std::optional<std::string_view> value,
                                               std::ostream& log) {
    // An empty value is treated as unset before parsing, so it leaves no refusal line in the log.
    if (!value || value->empty()) {
        return production();
    }
    std::string why;
    if (const auto base = ServiceBase::parse(*value, &why)) {
        return redirected(*base);
    }
    log << "service: NIMBRA_SERVICE \"" << *value << "\" refused (" << why
        << "); using the built-in addresses" << std::endl;
    return production();
}

const ServiceAddresses& ServiceAddresses::current() {
    // The initializer of a local static runs once, even when several threads arrive together; a
    // later change of the variable has no effect on the table.
    static const ServiceAddresses table = [] {
        const char* value = std::getenv("NIMBRA_SERVICE");
        return fromSetting(value ? std::optional<std::string_view>(value) : std::nullopt,
                           std::cerr);
    }();
    return table;
}

}  // namespace nimbra::data
