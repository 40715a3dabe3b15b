#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace nimbra::net {

// The one time-out rule of every exchange. `idle`: the exchange gives up when no byte moved
// either way for that long (connecting counts as silence); `total`: it gives up when it has not
// finished by then, however busy. A session carries its kind's pair; a request may bring its own,
// and then the shorter of each pair applies.
struct Timeouts {
    std::chrono::milliseconds idle{15000};
    std::chrono::milliseconds total{60000};

    Timeouts narrowedBy(std::optional<std::chrono::milliseconds> requestIdle,
                        std::optional<std::chrono::milliseconds> requestTotal) const {
        return {requestIdle ? std::min(idle, *requestIdle) : idle,
                requestTotal ? std::min(total, *requestTotal) : total};
    }
};

// The pairs of each kind of session the application makes.
namespace timeouts {
using std::chrono::milliseconds;
// The API client's own session, and every API request's 60 s.
inline constexpr Timeouts api{milliseconds(15000), milliseconds(60000)};
// Backend calls around a tunnel through the control bypass.
inline constexpr Timeouts bypassApi{milliseconds(12000), milliseconds(60000)};
// Liveness probes, direct or through the control bypass.
inline constexpr Timeouts probe{milliseconds(1000), milliseconds(1500)};
// Requests through the service tunnel's local port.
inline constexpr Timeouts serviceTunnel{milliseconds(15000), milliseconds(60000)};
// A service-tunnel variant's probe, and an account site's HEAD through the tunnel.
inline constexpr Timeouts serviceTunnelProbe{milliseconds(6000), milliseconds(6000)};
// The client-country services.
inline constexpr Timeouts country{milliseconds(3000), milliseconds(3000)};
// The IP-echo and trace pages (external address and exit country).
inline constexpr Timeouts externalAddress{milliseconds(6000), milliseconds(6000)};
// The DNS legs' HTTPS reachability check.
inline constexpr Timeouts resolverProbe{milliseconds(4000), milliseconds(4000)};
}  // namespace timeouts

}  // namespace nimbra::net
