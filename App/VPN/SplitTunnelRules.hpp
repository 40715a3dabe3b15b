#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Models/SplitTunnel.hpp"
#include "Shared/DaemonProtocol.hpp"

namespace nimbra::vpn {

using data::Json;
using data::SplitTunnel;

// What the split-tunnel setting does: its stored form, its fingerprint and the engine pieces
// that keep the chosen programs out of the tunnel (exclude) or alone in it (include). A program
// is matched by its executable path as the engine sees it, with symbolic links resolved.
class SplitTunnelRules {
public:
    static constexpr std::string_view settingsKey = "split_tunnel";
    static constexpr std::string_view outboundTag = protocol::splitDirectTag;

    // Where the pieces look on this machine.
    struct Environment {
        // The folder programs install per-user helpers under, with a trailing "/":
        // $XDG_DATA_HOME/ (or ~/.local/share/).
        std::string supportFolderBase;
        // This application's own executable, symbolic links resolved.
        std::string ownExecutable;
    };

    // The set under "split_tunnel" in the standard defaults; the default set (off, exclude, no
    // programs) when nothing decodes there.
    static SplitTunnel stored();
    // Writes the set; a set that cannot be encoded leaves the stored one as it was.
    static void setStored(const SplitTunnel& set);

    // On and with at least one program: only then does the set change the tunnel.
    static bool isActive(const SplitTunnel& set);
    // Changes exactly when the tunnel would have to be rebuilt: "off", or the mode, "|" and the
    // sorted paths joined with "|".
    static std::string fingerprint(const SplitTunnel& set);
    // Anchored, case-insensitive patterns of the chosen programs' executable paths, each program's
    // per-user support folders after it; ignores `enabled` and `mode`.
    static std::vector<std::string> pathPatterns(const SplitTunnel& set);
    // The rule refusing the tunnel's own ranges, then the rule sending the programs direct
    // (exclude) or through `serverTag` together with this application (include).
    static Json rules(const SplitTunnel& set, std::string_view serverTag);
    // {"type": "direct", "tag": "split-direct"}
    static Json outbound();

    // `text` with every regular-expression metacharacter escaped, so it matches literally.
    static std::string escaped(std::string_view text);

    // Read from the process's environment on first use unless installed; nothing goes back to
    // that.
    static Environment environment();
    static void setEnvironment(std::optional<Environment> environment);
};

}  // namespace nimbra::vpn
