#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "App/VPN/DaemonRegistrar.hpp"
#include "Shared/Base/Expected.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::vpn {

// Which daemon a program talks to, from its command line:
//   --socket PATH                               the daemon's socket (systemd units by default)
//   --dev-daemon BIN --engine BIN --run-dir DIR  a development daemon in a namespace of its own,
//                                               kept running after the program ends
// Without either: the installed daemon on its standard socket, registered through the systemd
// units of the system's own unit path (which the polkit rule covers).
struct DaemonChoice {
    // The options above, each followed by one value.
    static constexpr std::array<std::string_view, 4> optionNames{"--socket", "--dev-daemon",
                                                                 "--engine", "--run-dir"};
    static bool isOption(std::string_view argument);

    std::string socket;
    std::shared_ptr<DaemonRegistrar> registrar;

    // From the options given (name → value; other names are ignored); the reason when the
    // development daemon's options are incomplete. `clock` outlives the choice.
    static Expected<DaemonChoice, std::string> from(
        const std::map<std::string, std::string>& options, core::Clock& clock);
};

}  // namespace nimbra::vpn
