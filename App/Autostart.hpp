#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::app {

// The login item: a freedesktop autostart entry, "$XDG_CONFIG_HOME/autostart/nimbra-vpn.desktop",
// that the desktop runs at login. It starts the application with "--hidden".
class Autostart {
public:
    // `executable` is the program the entry starts (absolute). `configHome` is the folder holding
    // "autostart"; without one it follows XDG_CONFIG_HOME (~/.config when unset or relative) at
    // each call.
    explicit Autostart(std::filesystem::path executable,
                       std::optional<std::filesystem::path> configHome = std::nullopt);
    // The entry for this process's own executable (QCoreApplication::applicationFilePath).
    static Autostart forThisApplication();

    std::filesystem::path entryPath() const;
    // True while the entry exists and the desktop has not been told to skip it.
    bool isEnabled() const;
    // Each returns the error's description, or nothing on success. Writing replaces the file in
    // one step (mode 0644); removing a missing entry succeeds.
    std::optional<std::string> enable() const;
    std::optional<std::string> disable() const;

    // XDG_CONFIG_HOME's folder as the base-directory rules give it.
    static std::filesystem::path configHomeFromEnvironment();
    // The entry's contents; nothing when the path cannot be written into an entry (not absolute,
    // control characters).
    static std::optional<std::string> entryText(const std::filesystem::path& executable);
    // One argument of an Exec line: quoted and escaped so the desktop hands `argument` over as it
    // is.
    static std::string execArgument(std::string_view argument);

private:
    std::filesystem::path executable_;
    std::optional<std::filesystem::path> configHome_;
};

}  // namespace nimbra::app
