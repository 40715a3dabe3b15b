#pragma once

// The stored settings the state objects and the screens read and write, by their keys.

#include <string_view>

namespace nimbra::app::keys {

inline constexpr std::string_view selectedServer = "selected_server";
inline constexpr std::string_view autoConnect = "auto_connect";
inline constexpr std::string_view competingVpnMuted = "competing_vpn_muted";
inline constexpr std::string_view killSwitch = "kill_switch";
inline constexpr std::string_view trafficLevel = "traffic_notified_level";
inline constexpr std::string_view dnsResolver = "dns_resolver_id";
inline constexpr std::string_view portHopping = "port_hopping";
// The name the DNS check resolves; a setting so that a network that blocks it can use another.
inline constexpr std::string_view dnsCheckHost = "dns_check_host";
inline constexpr std::string_view defaultDnsCheckHost = "dns.google";

}  // namespace nimbra::app::keys
