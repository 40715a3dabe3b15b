#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace nimbra::vpn {

// Finds other VPN software at work beside ours: tunnel-like interfaces (tun, wg, tap, ppp, ...)
// that carry an address outside our own tunnel's ranges; our own tunnel interface
// (protocol::tunnelInterface) never counts. Keeps no state; any thread.
class CompetingVPN {
public:
    // The names of such interfaces on this machine, sorted, each once; empty when the interface
    // list cannot be read.
    static std::vector<std::string> detect();
    // The same over a given interface-address list.
    static std::vector<std::string> detect(const ifaddrs* list);
    // Whether an address (numeric text) belongs to another VPN.
    static bool isForeign(bool ipv4, std::string_view address);
};

}  // namespace nimbra::vpn
