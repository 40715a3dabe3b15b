#pragma once

#include <string_view>

namespace nimbra::app {

// The stored keys of the user's settings. Files written by earlier versions use them, so they
// never change.
namespace keys {
inline constexpr std::string_view killSwitchKey = "kill_switch";
inline constexpr std::string_view autoConnectKey = "auto_connect";
inline constexpr std::string_view portHoppingKey = "port_hopping";
inline constexpr std::string_view dnsResolverKey = "dns_resolver_id";
inline constexpr std::string_view selectedServerKey = "selected_server";
inline constexpr std::string_view competingVpnMutedKey = "competing_vpn_muted";
inline constexpr std::string_view trafficLevelKey = "traffic_notified_level";
inline constexpr std::string_view dnsCheckHostKey = "dns_check_host";
inline constexpr std::string_view startHiddenKey = "start_hidden";
inline constexpr std::string_view splitTunnelKey = "split_tunnel";
inline constexpr std::string_view automaticChecksKey = "update_automatic_checks";
inline constexpr std::string_view intervalKey = "update_check_interval";
inline constexpr std::string_view menuBarExtraKey = "menu_bar_extra";
inline constexpr std::string_view langKey = "lang";
}  // namespace keys

}  // namespace nimbra::app
