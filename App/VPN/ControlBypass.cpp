/*
 * Builds the engine configuration for a local HTTP proxy that lets control traffic leave beside
 * the tunnel, and makes what its credentials need: a free port and random tokens. inbound() opens
 * the proxy, rules() sends the control hosts to the outbound() tag and rejects the rest, and the
 * tags tie the three pieces together, so they must go into the same engine document.
 * destinations() sorts hosts into names and address ranges after stripPort() has cleaned them.
 */
#include "App/VPN/ControlBypass.hpp"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/rand.h>

namespace nimbra::vpn {

using namespace nimbra::data;

namespace {

// Digits and dots alone count as an address, without a check that they form a valid one. Empty
// text would pass too, so destinations() drops it beforehand.
bool isAddressText(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return true;
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

ControlBypass::Credentials ControlBypass::Credentials::decode(const Json& json) {
    const Json& o = expectObject(json);
    const std::int64_t port = decodeRequired<std::int64_t>(o, "port");
    // Checked while still 64 bits wide, since narrowing to int first could turn a huge number into
    // a plausible port.
    if (port < 0 || port > 65535) {
        throw DecodeError(DecodeError::Kind::dataCorrupted, "port out of range", "port");
    }
    return Credentials{static_cast<int>(port), decodeRequired<std::string>(o, "username"),
                       decodeRequired<std::string>(o, "password")};
}

Json ControlBypass::Credentials::encode() const {
    Json out = Json::object();
    encodeRequired(out, "port", static_cast<std::int64_t>(port));
    encodeRequired(out, "username", username);
    encodeRequired(out, "password", password);
    return out;
}

std::optional<int> ControlBypass::freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to pick a free port; getsockname() then tells which one it took.
    address.sin_port = 0;
    std::optional<int> port;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ::close(fd);
    // The socket is closed by now so that the engine can bind the port; another program could take
    // it first, so a later bind may still fail.
    return port;
}

std::string ControlBypass::token(std::size_t length) {
    static constexpr std::string_view alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Bytes at or above the largest multiple of 62 are drawn again, so every character is
    // equally likely.
    constexpr unsigned limit = 256 - 256 % alphabet.size();
    std::string out;
    out.reserve(length);
    unsigned char buffer[64];
    while (out.size() < length) {
        // A failure throws instead of returning a short or predictable token.
        if (RAND_bytes(buffer, sizeof buffer) != 1) {
            throw std::runtime_error("secure random source failed");
        }
        for (const unsigned char byte : buffer) {
            // 256 % 62 is 8, so the limit is 248. Byte 247 gives index 61, the last character,
            // while 248 to 255 are dropped; kept, they would make the first eight letters
            // likelier.
            if (byte >= limit) continue;
            out.push_back(alphabet[byte % alphabet.size()]);
            if (out.size() == length) break;
        }
    }
    return out;
}

Json ControlBypass::inbound(const Credentials& credentials) {
    return Json{{"type", "http"},
                {"tag", inboundTag},
                {"listen", "127.0.0.1"},
                {"listen_port", credentials.port},
                {"users", Json::array({Json{{"username", credentials.username},
                                            {"password", credentials.password}}})}};
}

Json ControlBypass::outbound() {
    return Json{{"type", "direct"}, {"tag", outboundTag}};
}

// "[::1]:443" gives "::1" and "example.org:443" gives "example.org". A bare "2001:db8::1" has more
// than one colon, so it is returned whole instead of being cut at the first. An opening bracket
// without a closing one stays in the text, and destinations() then skips the host.
std::string ControlBypass::stripPort(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close != std::string_view::npos) return std::string(host.substr(1, close - 1));
    }
    const auto colon = host.find(':');
    if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
        return std::string(host.substr(0, colon));
    }
    return std::string(host);
}

Json ControlBypass::destinations(const std::vector<std::string>& controlHosts) {
    Json names = Json::array();
    Json ranges = Json::array();
    for (const std::string& host : controlHosts) {
        const std::string stripped = stripPort(host);
        // A host that names no address ("", "[]:443", ":443", a stray bracket) is skipped: it
        // would become the range "/32", which the engine refuses, or no filter at all.
        if (stripped.empty() || stripped.find_first_of("[]") != std::string::npos) continue;
        if (!isAddressText(stripped)) {
            names.push_back(stripped);
        } else if (stripped.find(':') != std::string::npos) {
            // A full-length prefix limits the range to this one address.
            ranges.push_back(stripped + "/128");
        } else {
            ranges.push_back(stripped + "/32");
        }
    }
    Json out = Json::object();
    if (!names.empty()) out["domain"] = std::move(names);
    if (!ranges.empty()) out["ip_cidr"] = std::move(ranges);
    return out;
}

Json ControlBypass::rules(const std::vector<std::string>& controlHosts) {
    Json out = Json::array();
    // A route rule without its destination filter would match every destination, so the proxy
    // would send all traffic around the tunnel: without a destination there is no route rule.
    if (Json route = destinations(controlHosts); !route.empty()) {
        route["inbound"] = Json::array({inboundTag});
        route["action"] = "route";
        route["outbound"] = outboundTag;
        out.push_back(std::move(route));
    }
    // This rule matches everything from the proxy, so it has to follow the route rule; placed
    // first, it would refuse the control hosts too.
    out.push_back(Json{{"inbound", Json::array({inboundTag})}, {"action", "reject"}});
    return out;
}

}  // namespace nimbra::vpn
