#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Models/DnsCatalog.hpp"
#include "App/Data/Models/SplitTunnel.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

// The plain diagnostic summary at the top of a support log: application and system, device,
// server and settings, daemon, tunnel interface, default route. Every line is fixed English for
// support. Reads only files and the interface list, so it may run on any thread.
class SupportReport {
public:
    // What the report takes from the application's state.
    struct Input {
        std::string site;
        // The selected server's log name, or "auto".
        std::string server;
        // The daemon's reply to "status"; absent when it did not answer.
        std::optional<Json> status;
        std::string appVersion;
        // The build's own number; "?" when it has none.
        std::string build = "?";
        std::string deviceId;
        bool killSwitch = false;
        DnsResolverSpec dns;
        SplitTunnel splitTunnel;
    };

    // Where the system's facts are read; tests point these at fixtures.
    struct System {
        struct Address {
            std::string interface;
            std::string ipv4;  // numeric
        };
        std::filesystem::path osRelease = "/etc/os-release";
        std::filesystem::path routes = "/proc/net/route";
        // Per-interface counters: <netClass>/<name>/statistics/{rx,tx}_bytes, 64-bit.
        std::filesystem::path netClass = "/sys/class/net";
        // The IPv4 addresses of the interfaces, in the system's order; absent when unreadable.
        std::function<std::optional<std::vector<Address>>()> addresses;
        // uname's release and machine.
        std::function<std::string()> kernel;
        std::function<std::string()> machine;

        // This machine's.
        static System thisMachine();
    };

    static constexpr std::string_view tunnelAddress = "172.29.213.1";

    static std::vector<std::string> lines(const Input& input,
                                          const System& system = System::thisMachine());

    // "1023 bytes", "1.0 KB", … up to "TB".
    static std::string bytes(std::uint64_t count);
    // "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64": the distribution's pretty name
    // (else its name, else "unknown") and the kernel's release.
    static std::string osText(const System& system = System::thisMachine());
    // The interface of the default IPv4 route; "none" without one, "unreadable" when the route
    // table cannot be read.
    static std::string defaultRoute(const std::filesystem::path& routes);
    static std::string daemonLine(const std::optional<Json>& status);
    static std::string tunnelLine(const System& system);
    // "google" → "Google", "cloudflare" → "Cloudflare", "yandex" → "Yandex", else each word
    // capitalised.
    static std::string providerName(std::string_view provider);
    // "yyyy-MM-dd HH:mm:ss UTC".
    static std::string stamp(std::int64_t secondsSince1970);
};

}  // namespace nimbra::data
