/*
 * Builds one JSON outbound from an index, which alone decides its kind and its varying fields.
 * Equal indexes give equal documents, so a subscription built from a run of indexes is the same on
 * each run.
 */
#pragma once

// One server's outbound of each kind the service hands out (vless with reality, hysteria2,
// wireguard, in turn), for benchmarks that build large subscriptions.

#include <string>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::bench {

// The tag and host carry the index, so outbounds with different indexes stay distinct within one
// subscription.
inline data::Json sampleOutbound(int i) {
    using data::Json;
    const std::string tag = "srv-" + std::to_string(i);
    const std::string host = "node" + std::to_string(i) + ".edge.example.net";
    // Index 3 gives vless as srv-3, 4 gives hysteria2 with password p4ssw0rd-4, and 5 gives
    // wireguard. A negative index that is not a multiple of 3 has a negative remainder and also
    // lands in the default branch.
    switch (i % 3) {
        case 0:
            return Json{{"type", "vless"},
                        {"tag", tag},
                        {"server", host},
                        {"server_port", 443},
                        {"uuid", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"},
                        {"flow", "xtls-rprx-vision"},
                        {"tls",
                         {{"enabled", true},
                          {"server_name", host},
                          {"reality",
                           {{"enabled", true},
                            {"public_key", "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"},
                            {"short_id", "0123456789abcdef"}}}}}};
        case 1:
            return Json{{"type", "hysteria2"},
                        {"tag", tag},
                        {"server", host},
                        {"server_port", 8443},
                        {"password", "p4ssw0rd-" + std::to_string(i)},
                        {"tls", {{"enabled", true}, {"server_name", host}, {"alpn", {"h3"}}}}};
        default:
            // Here the host and port sit inside the single peer, not at the top level as in the
            // other two kinds.
            return Json{{"type", "wireguard"},
                        {"tag", tag},
                        {"local_address", {"172.16.0.2/32"}},
                        {"private_key", "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs="},
                        {"peers",
                         {{{"server", host},
                           {"server_port", 51820},
                           {"public_key", "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="},
                           {"allowed_ips", {"0.0.0.0/0", "::/0"}}}}}};
    }
}

}  // namespace nimbra::bench
