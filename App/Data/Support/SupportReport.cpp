/*
 * Builds the report lines at the top of a support log from the app's settings, the daemon's JSON
 * status and facts read from the machine. The machine facts come through a System value holding
 * paths and functions, so the line builders do not hard-code their sources. The functions are
 * called while the lines are being built, so the report shows the state at that moment. A source
 * that is missing or malformed becomes placeholder text or a zero instead of stopping the report.
 */
#include "App/Data/Support/SupportReport.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cctype>
#include <charconv>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

namespace nimbra::data {

namespace {

std::string trimmedReport(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A value of os-release, its shell quoting taken off.
std::string osReleaseValue(std::string value) {
    // Only a matching pair of quotes is removed; the size check keeps a lone quote from being
    // taken as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash is dropped and the character after it kept, so a\"b becomes a"b. One at the
        // very end has nothing to escape and stays.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        plain += value[i];
    }
    return plain;
}

std::optional<std::int64_t> integerOf(const Json& status, const char* key) {
    const auto it = status.find(key);
    // Only whole JSON numbers count: 3 is accepted, while 3.0 and "3" are treated as absent.
    if (it == status.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::optional<double> secondsOf(const Json& status, const char* key) {
    const auto it = status.find(key);
    // Accepts whole and fractional numbers alike, since a time in seconds may arrive in either
    // form.
    if (it == status.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::string textOr(const Json& status, const char* key, const char* fallback) {
    const auto it = status.find(key);
    if (it == status.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool isTrue(const Json& status, const char* key) {
    const auto it = status.find(key);
    // Needs a JSON true; a 1 or the text "true" reads as false.
    return it != status.end() && it->is_boolean() && it->get<bool>();
}

std::uint64_t counterOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::uint64_t value = 0;
    // A file that cannot be opened or does not start with a number counts as 0, so an unreadable
    // counter looks the same as an idle one.
    if (!(in >> value)) return 0;
    return value;
}

std::optional<std::vector<SupportReport::System::Address>> interfaceAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<SupportReport::System::Address> addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An entry may carry no address at all, so the pointer is tested before its family is
        // read. An interface with several IPv4 addresses appears once for each.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        char host[NI_MAXHOST] = {};
        // The numeric flag formats the address as digits and avoids a name lookup.
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST) != 0) {
            continue;
        }
        addresses.push_back({entry->ifa_name, host});
    }
    freeifaddrs(list);
    return addresses;
}

}  // namespace

// Fills in the functions that query the running system and leaves the remaining fields at their
// defaults. A failed uname gives "?".
SupportReport::System SupportReport::System::thisMachine() {
    System system;
    system.addresses = interfaceAddresses;
    system.kernel = [] {
        utsname name{};
        return uname(&name) == 0 ? std::string(name.release) : std::string("?");
    };
    system.machine = [] {
        utsname name{};
        return uname(&name) == 0 ? std::string(name.machine) : std::string("?");
    };
    return system;
}

std::string SupportReport::bytes(std::uint64_t count) {
    if (count < 1024) return std::to_string(count) + " bytes";
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
    double x = static_cast<double>(count) / 1024.0;
    std::size_t unit = 0;
    // Stops at the last unit, so larger counts just grow: 1536 bytes give "1.5 KB" and 5120 TB
    // stay "5120.0 TB".
    while (x >= 1024.0 && unit + 1 < std::size(units)) {
        x /= 1024.0;
        ++unit;
    }
    // Not printf: the application's locale may write a decimal comma.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 1).ptr;
    return std::string(text, end) + " " + units[unit];
}

std::string SupportReport::osText(const System& system) {
    std::string pretty;
    std::string name;
    std::ifstream in(system.osRelease);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first equals sign, so a value may itself contain one. Comment lines that
        // contain one pass too, but their key matches neither name below.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmedReport(std::string_view(line).substr(0, equals));
        const std::string value =
            osReleaseValue(trimmedReport(std::string_view(line).substr(equals + 1)));
        if (key == "PRETTY_NAME") pretty = value;
        if (key == "NAME") name = value;
    }
    // The pretty name wins over the plain one. A file that cannot be opened leaves both empty and
    // gives "unknown".
    std::string text = !pretty.empty() ? pretty : !name.empty() ? name : "unknown";
    text += ", kernel ";
    text += system.kernel ? system.kernel() : "?";
    return text;
}

std::string SupportReport::defaultRoute(const std::filesystem::path& routes) {
    std::ifstream in(routes);
    if (!in) return "unreadable";
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        // Flags are hexadecimal, so the stream switches base for that one field. The columns
        // between flags and mask are read only to reach the mask.
        std::istringstream fields(line);
        std::string interface;
        std::string destination;
        std::string gateway;
        unsigned flags = 0;
        std::string refCount, use, metric, mask;
        if (!(fields >> interface >> destination >> gateway >> std::hex >> flags >> std::dec >>
              refCount >> use >> metric >> mask)) {
            continue;
        }
        constexpr unsigned routeUp = 0x1;
        if (destination == "00000000" && mask == "00000000" && (flags & routeUp) != 0) {
            return interface;
        }
    }
    return "none";
}

std::string SupportReport::stamp(std::int64_t secondsSince1970) {
    const std::time_t time = static_cast<std::time_t>(secondsSince1970);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string SupportReport::daemonLine(const std::optional<Json>& status) {
    // No status and a status that is not an object read the same, and the lookups below can rely
    // on having an object.
    if (!status || !status->is_object()) return "Daemon: not responding";
    const Json& s = *status;
    std::string line = "Daemon: " + textOr(s, "daemon_version", "?") + ", sing-box " +
                       textOr(s, "singbox_version", "?") +
                       ", tunnel: " + (isTrue(s, "running") ? "up" : "down");
    // The block is reported even when the rule count is missing, which then shows as 0.
    if (isTrue(s, "killswitch")) {
        line += ", kill switch block active (rules: " +
                std::to_string(integerOf(s, "killswitch_rules").value_or(0)) + ")";
    }
    // Presence decides here, so an exit code of 0 is printed too. Wake resets follow the same
    // rule, while auto reloads appear only above zero.
    if (const auto code = integerOf(s, "last_exit_code")) {
        line += ", last sing-box exit code: " + std::to_string(*code);
    }
    if (const auto resets = integerOf(s, "wake_resets")) {
        line += ", wake resets: " + std::to_string(*resets);
        // The time is added only when the status has it. Fractions of a second are cut, so 90.7
        // becomes 90.
        if (const auto last = secondsOf(s, "last_wake_reset")) {
            line += " (last " + stamp(static_cast<std::int64_t>(*last)) + ")";
        }
    }
    if (const auto reloads = integerOf(s, "auto_reloads"); reloads && *reloads > 0) {
        line += ", auto reloads: " + std::to_string(*reloads);
        if (const auto last = secondsOf(s, "last_auto_reload")) {
            line += " (last " + stamp(static_cast<std::int64_t>(*last)) + ")";
        }
    }
    return line;
}

std::string SupportReport::tunnelLine(const System& system) {
    const auto addresses = system.addresses ? system.addresses() : std::nullopt;
    if (addresses) {
        for (const auto& address : *addresses) {
            // The interface is recognised by its address, not its name, and the name found is then
            // used to locate its counters. The first match ends the search.
            if (address.ipv4 != tunnelAddress) continue;
            const auto statistics = system.netClass / address.interface / "statistics";
            return "TUN: " + address.interface + " ↓" + bytes(counterOf(statistics / "rx_bytes")) +
                   " ↑" + bytes(counterOf(statistics / "tx_bytes"));
        }
    }
    return "TUN: no interface with the tunnel address";
}

std::string SupportReport::providerName(std::string_view provider) {
    // These three are matched exactly, in lower case. Any other name gets a capital at the start
    // of each word and lower case elsewhere: "my DNS" becomes "My Dns".
    if (provider == "google") return "Google";
    if (provider == "cloudflare") return "Cloudflare";
    if (provider == "yandex") return "Yandex";
    std::string name(provider);
    bool wordStart = true;
    for (char& c : name) {
        // The character functions are undefined for negative values, which a plain char may hold
        // for bytes above 127.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte)) {
            wordStart = true;
            continue;
        }
        c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
        wordStart = false;
    }
    return name;
}

std::vector<std::string> SupportReport::lines(const Input& input, const System& system) {
    std::vector<std::string> lines;
    lines.push_back("Nimbra VPN " + input.appVersion + " (" + input.build + ") · Linux " +
                    osText(system) + " · " + (system.machine ? system.machine() : "?"));
    // Only the first 8 characters of the ID are shown; a shorter one is used whole.
    lines.push_back("Device ID: " + input.deviceId.substr(0, 8) + " · site: " + input.site);
    // The export looks for a line starting with "Server: " to place its DNS line, so this prefix
    // must match the one it searches for.
    lines.push_back("Server: " + input.server +
                    " · Kill Switch: " + (input.killSwitch ? "on" : "off") +
                    " · DNS: " + providerName(input.dns.provider) + " · " +
                    (input.dns.transport == DnsTransport::doh   ? "DoH"
                     : input.dns.transport == DnsTransport::dot ? "DoT"
                                                                : "DoU"));
    // Split tunneling with no apps chosen is left out, as if it were off.
    if (input.splitTunnel.enabled && !input.splitTunnel.apps.empty()) {
        lines.push_back(std::string("Split tunneling: ") +
                        (input.splitTunnel.mode == SplitTunnel::Mode::exclude
                             ? "all except selected"
                             : "only selected") +
                        ", " + std::to_string(input.splitTunnel.apps.size()) + " app(s)");
    }
    lines.push_back(daemonLine(input.status));
    lines.push_back(tunnelLine(system));
    lines.push_back("Default route: " + defaultRoute(system.routes));
    return lines;
}

}  // namespace nimbra::data
