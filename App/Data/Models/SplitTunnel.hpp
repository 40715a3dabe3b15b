#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

// The split-tunnel setting, stored as JSON under "split_tunnel" and carried whole in the tunnel
// configuration. Keys are the member names, but for `App::desktopId`.
struct SplitTunnel {
    enum class Mode { exclude, include };

    struct App {
        // An executable, an installation folder or a bare program name (SplitTunnelRules).
        std::string path;
        std::string name;
        // The program's desktop entry id ("firefox-esr.desktop"), for its name and icon in
        // lists; it takes no part in matching. Stored under the key "bundleId", the record's
        // key since its first version, so that sets stored before still load.
        std::optional<std::string> desktopId;

        static App decode(const Json& json);
        Json encode() const;
        bool operator==(const App&) const = default;
    };

    bool enabled = false;
    Mode mode = Mode::exclude;
    std::vector<App> apps;

    static Mode decodeMode(const Json& value);
    static const char* modeText(Mode mode);

    static SplitTunnel decode(const Json& json);
    Json encode() const;
    bool operator==(const SplitTunnel&) const = default;
};

}  // namespace nimbra::data
