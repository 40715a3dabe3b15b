/*
 * Looks for other VPNs by walking the system's interface addresses. An entry counts when its
 * interface name looks like a tunnel's and isForeign() rejects its address as one of ours. The
 * public detect() without arguments fetches and frees the list, while the overload does the
 * filtering, so it can run over a list built by hand.
 */
#include "App/VPN/CompetingVPN.hpp"

#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <map>

#include "Shared/Base/DaemonProtocol.hpp"

namespace nimbra::vpn {

namespace {

constexpr std::array<std::string_view, 6> tunnelPrefixes = {"utun",  "tun", "tap",
                                                            "ipsec", "ppp", "wg"};

bool tunnelLike(std::string_view name) {
    // Our own tunnel, by the name the engine document gives it.
    if (name == protocol::tunnelInterface) return false;
    return std::any_of(tunnelPrefixes.begin(), tunnelPrefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return out;
}

}  // namespace

std::vector<std::string> CompetingVPN::detect() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0 || !list) return {};
    // The names are copies, so they outlive the list freed next.
    auto names = detect(list);
    ::freeifaddrs(list);
    return names;
}

std::vector<std::string> CompetingVPN::detect(const ifaddrs* list) {
    // std::map keeps the names sorted by plain text comparison.
    std::map<std::string, std::string> found;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || !tunnelLike(entry->ifa_name)) continue;
        const sockaddr* address = entry->ifa_addr;
        // An interface can be listed without an address or with a link-layer one; neither tells
        // whose tunnel it is.
        if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) continue;
        const bool ipv4 = address->sa_family == AF_INET;
        char host[1025];
        const socklen_t length = ipv4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        const std::string text = lowered(host);
        // An interface with several foreign addresses keeps its first entry, so its name comes out
        // once.
        if (isForeign(ipv4, text)) found.emplace(entry->ifa_name, text);
    }
    std::vector<std::string> names;
    for (const auto& [name, address] : found) names.push_back(name);
    return names;
}

bool CompetingVPN::isForeign(bool ipv4, std::string_view address) {
    const std::string text = lowered(address);
    // Any address of our tunnel's IPv4 /24 is ours (the /30 of protocol::tunnelRange4 sits in it).
    static const std::string ownPrefix = [] {
        const std::string_view range = protocol::tunnelRange4;
        return std::string(range.substr(0, range.rfind('.') + 1));
    }();
    if (ipv4) return !text.starts_with(ownPrefix);
    // Link-local and unique local IPv6 addresses do not count as foreign. A scope suffix such as
    // "%tun0" does no harm, since the text is compared from its start.
    return !(text.starts_with("fe80:") || text.starts_with("fc") || text.starts_with("fd"));
}

}  // namespace nimbra::vpn
