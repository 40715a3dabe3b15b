#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Models/SplitTunnel.hpp"
#include "Shared/Base/DaemonProtocol.hpp"

namespace nimbra::vpn {

using data::Json;
using data::SplitTunnel;

// What the split-tunnel setting does: its stored form, its fingerprint and the engine pieces
// that keep the chosen programs out of the tunnel (exclude) or alone in it (include).
//
// The engine knows a connection's program by its executable as Linux shows it
// (/proc/PID/exe: links resolved, " (deleted)" appended once an upgrade replaced the file). An
// entry's path names one of:
//   - an executable file: that program, "^/usr/bin/foo( \(deleted\))?$";
//   - an installation folder (ending in "/", or an existing directory): every program beneath
//     it, "^/opt/google/chrome/" with the browser's helper processes;
//   - a bare name without "/": every executable of that file name, as the engine's process_name
//     matches on Linux, "/foo( \(deleted\))?$".
// All of them are process_path_regex patterns, because the engine requires every process field
// of one rule to match, and one rule holds the whole list. Linux paths are case-sensitive, and
// so are the patterns.
class SplitTunnelRules {
public:
    static constexpr std::string_view outboundTag = protocol::splitDirectTag;

    // Where the pieces look on this machine.
    struct Environment {
        // This application's own programs, links resolved: its executable, and the web engine's
        // helper that carries the traffic of its web pages. In include mode they keep using the
        // tunnel.
        std::vector<std::string> ownPrograms;

        // This process's executable and its Qt installation's web-engine helper, where present.
        static Environment ofProcess();
    };

    // On and with at least one program: only then does the set change the tunnel.
    static bool isActive(const SplitTunnel& set);
    // Changes exactly when the tunnel would have to be rebuilt: "off", or the mode, "|" and the
    // sorted paths joined with "|".
    static std::string fingerprint(const SplitTunnel& set);
    // The pattern of one entry's path (see above); an executable or folder is taken with its
    // links resolved where it exists here. Empty for the root folder, which would take every
    // program.
    static std::string programPattern(std::string_view path);
    // The chosen programs' patterns in list order, each once; ignores `enabled` and `mode`, and
    // entries without a pattern.
    static std::vector<std::string> pathPatterns(const SplitTunnel& set);
    // The rule refusing the tunnel's own ranges, then the rule sending the programs direct
    // (exclude) or through `serverTag` together with this application's own programs (include).
    static Json rules(const SplitTunnel& set, std::string_view serverTag, const Environment& where);
    // {"type": "direct", "tag": "split-direct"}
    static Json outbound();

    // `text` with every regular-expression metacharacter escaped, so it matches literally.
    static std::string escaped(std::string_view text);
};

}  // namespace nimbra::vpn
