#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::daemon {

// A scrubbed summary of one run of the tunnel engine: success counts, error messages grouped
// per minute (older minutes folded into hours), the last core lines and whether the engine
// panics. Every text it keeps or returns has passed LogScrub::line.
//
// A value type without synchronisation: its owner serialises every call.
class CoreDigest {
public:
    using Date = std::chrono::system_clock::time_point;

    static constexpr std::size_t maxCoreLines = 200;
    static constexpr std::size_t maxDnsSeen = 32;
    static constexpr std::size_t maxMessagesPerGroup = 40;

    struct CoreLine {
        Date date;
        std::string text;
    };

    enum class Group : std::size_t { connectionErrors = 0, dnsErrors = 1, otherErrors = 2 };

    struct Bucket {
        std::int64_t connections = 0;
        std::int64_t dnsOk = 0;
        std::array<std::map<std::string, std::int64_t>, 3> errors;
        std::array<std::int64_t, 3> overflow{};

        void add(Group group, const std::string& message, std::int64_t count);
        void absorbErrors(const Bucket& other);
        bool emptyOfErrors() const;
    };

    struct Parsed {
        std::optional<Date> date;
        std::optional<std::string> level;
        std::optional<std::string> connection;
        std::optional<double> durationMs;
        std::string body;
    };

    struct DnsSeen {
        std::string key;
        std::optional<double> ms;
    };

    CoreDigest(Date started, bool keepInfoCoreLines);

    // Classifies and counts one line of engine output; returns the text to append to the
    // engine's log file, if any.
    std::optional<std::string> feed(std::string_view line, Date now);
    std::vector<std::string> render(std::string_view title, Date now) const;
    // The texts of the last n core lines, oldest first.
    std::vector<std::string> coreTail(std::size_t n) const;
    bool isEmpty() const;

    static Parsed parse(std::string_view line);
    static std::optional<double> milliseconds(std::string_view text);
    static std::string message(std::string_view scrubbedBody);
    static std::vector<std::string> groupLines(const Bucket& bucket);

    // Dates of the engine's lines ("+0000 2025-03-01 10:00:02"); nothing when the text is not
    // a valid date of that form.
    static std::optional<Date> lineDate(std::string_view text);
    // UTC, Gregorian calendar, ASCII digits.
    static std::string secondFormat(Date date);   // yyyy-MM-dd HH:mm:ss
    static std::string minuteFormat(Date date);   // yyyy-MM-dd HH:mm
    static std::string hourFormat(Date date);     // yyyy-MM-dd HH
    static std::string hourEndFormat(Date date);  // HH

    static bool patternsCompile();

    Date started;
    bool keepInfoCoreLines;
    std::deque<CoreLine> coreLines;
    std::int64_t omittedCoreLines = 0;
    std::map<std::int64_t, Bucket> minutes;
    std::map<std::int64_t, Bucket> hours;
    std::map<std::string, std::int64_t> closures;
    std::int64_t connections = 0;
    std::int64_t dnsOk = 0;
    std::deque<DnsSeen> dnsSeen;
    bool panicking = false;

private:
    void countSuccess(const Parsed& parsed, Date date);
    void addCore(Date date, std::string text);
    template <typename Change>
    void bucket(Date date, Date now, Change&& change);
    void fold(Date now);
};

}  // namespace nimbra::daemon
