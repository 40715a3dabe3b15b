#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace nimbra::daemon {

// Which engine configurations the daemon runs. The engine runs as root, so a client must not be
// able to make it read, write or fetch a file of the client's choosing (a cache file, a UI
// folder, rule sets, certificates, keys). A document passes only when it is shaped like the
// application's configuration builder makes it: an allow-list of keys per object kind, and of the
// kinds themselves (inbound, outbound and endpoint types, DNS server types, route actions). None
// of the allowed options names a file, a folder or a download.
//
// Keys are compared exactly: the engine also takes a key written in other letter case, so
// "Certificate_Path" is as unknown here as it is dangerous there.
class EngineConfigPolicy {
public:
    struct Options {
        // The stand-in engine's "fake_sing_box" markers, at the top and in outbounds. A real
        // engine refuses the unknown key, so only tests turn this on.
        bool acceptTestMarkers = false;
    };

    // Why `config` may not run ("outbounds[0].tls.certificate_path is not allowed"); none when
    // it may. The log section's "output" passes because the daemon drops it before writing.
    static std::optional<std::string> refusal(const nlohmann::json& config, Options options);
};

}  // namespace nimbra::daemon
