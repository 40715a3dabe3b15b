#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::shared {

// Removes personal data and network identifiers from log text: the engine's, before the daemon
// keeps it or hands it on, and the application's support log before it is sealed. Stateless;
// every function may be called from any thread.
//
// Should one of the patterns fail to compile (or a match fail), nothing is passed on
// unscrubbed: line() drops the line and the text-to-text functions return an empty text.
class LogScrub {
public:
    // One engine log line, scrubbed; nothing when the line is to be dropped.
    static std::optional<std::string> line(std::string_view text);
    static std::string labels(std::string_view text);
    // Inner runs of spaces collapsed, trailing spaces removed.
    static std::string tidy(std::string_view text);

    // Address in host order, first octet most significant.
    static std::string ipv4Class(std::uint32_t address);
    static std::optional<std::string> ipv6Label(std::string_view text);

    static std::string bracketedIPv6(std::string_view text);
    static std::string bareIPv6(std::string_view text);
    static std::string ipv4(std::string_view text);
    static std::string hostnames(std::string_view text);

    struct Pattern {
        std::string name;
        std::string source;
        std::string error;  // empty when the pattern compiled
    };
    static std::vector<Pattern> patterns();
    static bool patternsCompile();
};

}  // namespace nimbra::shared
