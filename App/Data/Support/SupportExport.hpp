#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Support/SupportLogCipher.hpp"
#include "Shared/Base/Expected.hpp"

namespace nimbra::data {

// The support-log file: a readable header, an empty line, and the sealed plain text (report,
// DNS backup line, journal, application log, last tunnel error, engine and daemon logs).
class SupportExport {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // What goes into the plain text, gathered beforehand.
    struct Parts {
        std::vector<std::string> report;
        std::string dnsLine;
        std::vector<std::string> journal;
        std::vector<std::string> appLog;
        std::optional<std::string> lastError;
        std::vector<std::string> enginePrevious;
        std::vector<std::string> engineCurrent;
        std::vector<std::string> daemon;
    };

    static constexpr std::string_view engineHeading =
        "--- sing-box: core lines with time; connection and DNS errors only as per-minute counts "
        "(UTC) ---";

    // The parts joined by line feeds, then scrubbed.
    static std::string plainText(const Parts& parts);
    // The seven header lines; `os` as SupportReport::osText gives it.
    static std::string header(TimePoint now, std::string_view appVersion, std::string_view os);
    // header + "\n\n" + the armoured plain text + "\n".
    static Expected<std::string, SupportLogCipher::Failure> file(
        const Parts& parts, const SupportLogCipher::PublicKey& key, TimePoint now,
        std::string_view appVersion, std::string_view os);
    // "nimbra-log-yyyyMMdd-HHmm.txt" in UTC.
    static std::string fileName(TimePoint now);
    // Replaces `path` with the text in one step: a failed write leaves what was there.
    static bool writeAtomically(const std::filesystem::path& path, std::string_view text);
};

}  // namespace nimbra::data
