#pragma once

#include <optional>
#include <string>
#include <vector>

#include "App/Data/Models/JsonCoding.hpp"

namespace nimbra::data {

// The split-tunnel setting, stored as JSON under "split_tunnel" and carried whole in the tunnel
// configuration. Keys are the member names.
struct SplitTunnel {
    enum class Mode { exclude, include };

    struct App {
        std::string path;
        std::string name;
        std::optional<std::string> bundleId;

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
