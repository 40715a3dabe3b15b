/*
 * Condenses the engine's log, fed one line at a time, into a bounded summary of a run. feed parses
 * a line into date, level, connection and body. Lines not tied to a connection can be kept as
 * scrubbed text, successes are only counted, and connection or DNS failures are normalised so that
 * repeats share one count. Those counts sit in minute buckets, whose errors fold moves into hourly
 * ones after 25 hours. render merges buckets and kept lines in time order. Nothing here takes a
 * lock, so callers must not feed and render at the same time.
 */
#include "Daemon/CoreDigest.hpp"

#include "Daemon/LogScrub.hpp"
#include "Shared/Base/IcuRegex.hpp"
#include "Shared/Base/Text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <tuple>

namespace nimbra::daemon {

namespace {

using shared::group;
using shared::IcuRegex;
using shared::toUnicode;
using shared::toUtf8;

using namespace std::chrono;

constexpr const char* kTimes = "\u00D7";

// The order matters twice: feed counts a body under the first phrase it contains, and render lists
// the counts in this order.
constexpr std::array<std::string_view, 4> kClosurePhrases{
    "context canceled", "use of closed network connection", "operation was canceled",
    "endpoint not connected"};
constexpr std::array<std::string_view, 3> kRouterPrefixes{"connection:", "dns:", "router:"};
constexpr std::array<std::string_view, 4> kConnectionGroupPrefixes{
    "connection:", "router:", "inbound/", "outbound/"};
constexpr std::array<std::string_view, 2> kDnsSuccessPhrases{"exchanged", "cached"};
// Indexed by the numeric value of Group, so the titles must stay in the order of that enum.
constexpr std::array<const char*, 3> kGroupTitles{"connection errors", "dns errors", "other"};

// The bracketed part of line is optional, and parse fills in connection and duration only when it
// is present. The number pattern skips digits that follow a letter, dot, colon, slash or hyphen,
// so names such as ipv4 and ports such as :443 keep theirs.
struct Patterns {
    IcuRegex line{
        R"(^([+-]\d{4} \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) (TRACE|DEBUG|INFO|WARN|ERROR|FATAL|PANIC) (?:\[(\d+) ([^\]]*)\] )?(.*)$)"};
    IcuRegex privatePort{
        R"((\[(?:ipv4 (?:private|cgnat|loopback|link-local)|ipv6 (?:link-local|site-local|ula|loopback))\]):\d{4,5}\b)"};
    IcuRegex highPort{R"(:(\d{5})\b)"};
    IcuRegex number{R"((?<![\w.:/\-])\d+(?:\.\d+)?)"};

    bool ok() const { return line.ok() && privatePort.ok() && highPort.ok() && number.ok(); }
};

const Patterns& patterns() {
    // Never freed: threads keep matchers that point at the compiled patterns.
    static const Patterns* const instance = new Patterns();
    return *instance;
}

bool startsWithAny(std::string_view text, const auto& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [text](std::string_view p) { return text.starts_with(p); });
}

// Routine connection and DNS traffic, and lines about one connection, are not core lines.
bool passesCoreTest(std::string_view body) {
    return !startsWithAny(body, kRouterPrefixes) &&
           body.find(" connection to ") == std::string_view::npos &&
           body.find(" connection from ") == std::string_view::npos &&
           !body.ends_with(": outbound packet connection") &&
           !body.ends_with(": outbound connection");
}

// Tells a record type such as AAAA from a lower-case name. Text without letters also passes.
// Non-ASCII text is upper-cased in ICU's root locale, so the result does not depend on the
// system's language.
bool unchangedByUpperCasing(std::string_view text) {
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    }
    const icu::UnicodeString original = toUnicode(text);
    icu::UnicodeString upper = original;
    upper.toUpper(icu::Locale::getRoot());
    return upper == original;
}

std::vector<std::string_view> splitAtSpaces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(' ', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > begin) {
            pieces.push_back(text.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return pieces;
}

double seconds(CoreDigest::Date date) {
    return duration<double>(date.time_since_epoch()).count();
}

// Whole minutes since the epoch: 150 seconds gives key 2. Dividing a key by 60 gives the hour key
// that fold and render use.
std::int64_t minuteKey(CoreDigest::Date date) {
    return static_cast<std::int64_t>(std::trunc(seconds(date) / 60.0));
}

CoreDigest::Date fromSeconds(std::int64_t s) {
    return CoreDigest::Date(duration_cast<CoreDigest::Date::duration>(std::chrono::seconds(s)));
}

struct Civil {
    int year;
    unsigned month, day;
    long long hour, minute, second;
};

Civil civil(CoreDigest::Date date) {
    const auto s = floor<std::chrono::seconds>(date);
    const auto d = floor<days>(s);
    const year_month_day ymd{d};
    const hh_mm_ss<std::chrono::seconds> hms{s - d};
    return {int(ymd.year()),     unsigned(ymd.month()), unsigned(ymd.day()),
            hms.hours().count(), hms.minutes().count(), hms.seconds().count()};
}

// The fields argument counts the parts shown, from the year down: 6 ends with seconds, 5 with
// minutes and 4 with the hour. Other values print the hour alone, which hourEndFormat relies on
// when it passes 2.
std::string formatDate(CoreDigest::Date date, int fields) {
    const Civil c = civil(date);
    char out[64];
    switch (fields) {
        case 6:
            std::snprintf(out, sizeof out, "%04d-%02u-%02u %02lld:%02lld:%02lld", c.year, c.month,
                          c.day, c.hour, c.minute, c.second);
            break;
        case 5:
            std::snprintf(out, sizeof out, "%04d-%02u-%02u %02lld:%02lld", c.year, c.month, c.day,
                          c.hour, c.minute);
            break;
        case 4:
            std::snprintf(out, sizeof out, "%04d-%02u-%02u %02lld", c.year, c.month, c.day, c.hour);
            break;
        default:
            std::snprintf(out, sizeof out, "%02lld", c.hour);
            break;
    }
    return out;
}

// Fixed-width ASCII number; nothing when a character is not a digit.
std::optional<int> digits(std::string_view text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// The numeric value of a run of decimal digits of any script.
std::int64_t digitValue(const icu::UnicodeString& text) {
    std::int64_t value = 0;
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        value = value * 10 + u_charDigitValue(text.char32At(i));
    }
    return value;
}

}  // namespace

// --- Buckets ---

void CoreDigest::Bucket::add(Group group, const std::string& message, std::int64_t count) {
    // Once a group holds maxMessagesPerGroup distinct messages, known ones still count by name
    // while new ones only raise the overflow. The map stays bounded, and its counts plus the
    // overflow still give the group's total.
    auto& map = errors[static_cast<std::size_t>(group)];
    if (auto it = map.find(message); it != map.end()) {
        it->second += count;
    } else if (map.size() >= maxMessagesPerGroup) {
        overflow[static_cast<std::size_t>(group)] += count;
    } else {
        map.emplace(message, count);
    }
}

// Goes through add so that the size limit also holds for the merged bucket; messages that no
// longer fit end up in its overflow. The connection and DNS success counts are not carried over.
void CoreDigest::Bucket::absorbErrors(const Bucket& other) {
    for (std::size_t g = 0; g < errors.size(); ++g) {
        for (const auto& [message, count] : other.errors[g]) {
            add(static_cast<Group>(g), message, count);
        }
        overflow[g] += other.overflow[g];
    }
}

// Looks at errors only: a minute with nothing but successes counts as empty, so render prints no
// section for it and fold drops it.
bool CoreDigest::Bucket::emptyOfErrors() const {
    return std::all_of(errors.begin(), errors.end(), [](const auto& m) { return m.empty(); }) &&
           std::none_of(overflow.begin(), overflow.end(), [](std::int64_t n) { return n > 0; });
}

// --- Digest ---

CoreDigest::CoreDigest(Date started, bool keepInfoCoreLines)
    : started(started), keepInfoCoreLines(keepInfoCoreLines) {}

// Returns the scrubbed, dated text for core lines above WARN, and for lines without a level once a
// panic has begun or when they start with fatal or error in any case. Other lines give nothing
// back, though they may have been stored or counted.
std::optional<std::string> CoreDigest::feed(std::string_view raw, Date now) {
    raw = nimbra::text::trim(raw, "\r");
    if (raw.find_first_not_of(" \t") == std::string_view::npos) {
        return std::nullopt;
    }
    const Parsed parsed = parse(raw);
    // A line with no readable date, or an impossible one such as month 13, is filed under the time
    // of feeding.
    const Date date = parsed.date.value_or(now);

    if (!parsed.level) {
        // The flag is set before scrubbing, so the lines after a panic are returned even if
        // LogScrub drops the panic line itself.
        if (raw.starts_with("panic:") || raw.starts_with("fatal error:")) {
            panicking = true;
        }
        std::optional<std::string> scrubbed = LogScrub::line(raw);
        if (!scrubbed) {
            return std::nullopt;
        }
        std::string text = secondFormat(date) + " UTC " + *scrubbed;
        addCore(date, text);
        std::string head(raw.substr(0, 5));
        std::transform(head.begin(), head.end(), head.begin(), [](char c) {
            return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        });
        if (panicking || head == "FATAL" || head == "ERROR") {
            return text;
        }
        return std::nullopt;
    }

    const std::string& level = *parsed.level;
    // Core means that the line has no connection id and its body passes the text test. An error
    // that carries a connection id is therefore only counted and never returned.
    const bool core = !parsed.connection && passesCoreTest(parsed.body);
    if (level == "TRACE" || level == "DEBUG" || level == "INFO") {
        countSuccess(parsed, date);
        if (keepInfoCoreLines && core) {
            if (std::optional<std::string> scrubbed = LogScrub::line(parsed.body)) {
                addCore(date, secondFormat(date) + " UTC " + level + " " + *scrubbed);
            }
        }
        return std::nullopt;
    }

    const std::optional<std::string> scrubbed = LogScrub::line(parsed.body);
    if (!scrubbed) {
        return std::nullopt;
    }
    if (core) {
        std::string text = secondFormat(date) + " UTC " + level + " " + *scrubbed;
        addCore(date, text);
        if (level == "WARN") {
            return std::nullopt;
        }
        return text;
    }
    // These closures are counted for the whole run and not put in a bucket, so they appear in
    // render's last line and create no error section.
    for (std::string_view phrase : kClosurePhrases) {
        if (parsed.body.find(phrase) != std::string::npos) {
            ++closures[std::string(phrase)];
            return std::nullopt;
        }
    }
    Group group = Group::otherErrors;
    // The group is chosen before message runs, because message strips the connection and dns
    // prefixes tested here.
    if (scrubbed->starts_with("dns")) {
        group = Group::dnsErrors;
    } else if (startsWithAny(*scrubbed, kConnectionGroupPrefixes)) {
        group = Group::connectionErrors;
    }
    const std::string normalised = message(*scrubbed);
    bucket(date, now, [&](Bucket& b) { b.add(group, normalised, 1); });
    return std::nullopt;
}

void CoreDigest::countSuccess(const Parsed& parsed, Date date) {
    if (!parsed.connection) {
        return;
    }
    const std::string_view body = parsed.body;
    for (std::string_view marker : {std::string_view("inbound connection to "),
                                    std::string_view("inbound packet connection to ")}) {
        if (const std::size_t at = body.find(marker); at != std::string_view::npos) {
            // Port 53 is the tunnel's own DNS traffic, counted through the DNS answers.
            if (body.substr(at + marker.size()).ends_with(":53")) {
                return;
            }
            ++connections;
            bucket(date, date, [](Bucket& b) { ++b.connections; });
            return;
        }
    }

    std::string_view phrase;
    std::string_view rest;
    for (std::string_view p : kDnsSuccessPhrases) {
        const std::string marker = "dns: " + std::string(p) + " ";
        if (const std::size_t at = body.find(marker); at != std::string_view::npos) {
            phrase = p;
            rest = body.substr(at + marker.size());
            break;
        }
    }
    if (phrase.empty()) {
        return;
    }
    const std::vector<std::string_view> pieces = splitAtSpaces(rest);
    std::string_view type;
    // The record type can stand in two places. In "AAAA name." it is the first piece. In "name.
    // 300 IN A" the first piece is lower case and has a dot, so the word after IN is taken.
    if (!pieces.empty() && unchangedByUpperCasing(pieces[0]) &&
        pieces[0].find('.') == std::string_view::npos) {
        type = pieces[0];
    } else if (auto in = std::find(pieces.begin(), pieces.end(), "IN");
               in != pieces.end() && in + 1 != pieces.end()) {
        type = *(in + 1);
    }
    if (type != "A" && type != "AAAA") {
        return;
    }
    const std::string key =
        *parsed.connection + " " + std::string(phrase) + " " + std::string(type);

    // The engine may report one answer more than once; a repeat within 10 ms is the same one.
    for (auto it = dnsSeen.rbegin(); it != dnsSeen.rend(); ++it) {
        if (it->key != key) {
            continue;
        }
        // Only the newest entry with this key decides. A missing duration on either side is taken
        // as a repeat. The stored time moves along with each repeat, so answers at 100, 108 and
        // 116 ms count once, while 100 and then 120 count twice.
        if (!it->ms || !parsed.durationMs || std::fabs(*it->ms - *parsed.durationMs) <= 10.0) {
            if (parsed.durationMs) {
                it->ms = parsed.durationMs;
            }
            return;
        }
        break;
    }
    dnsSeen.push_back({key, parsed.durationMs});
    while (dnsSeen.size() > maxDnsSeen) {
        dnsSeen.pop_front();
    }
    ++dnsOk;
    bucket(date, date, [](Bucket& b) { ++b.dnsOk; });
}

void CoreDigest::addCore(Date date, std::string text) {
    // The oldest lines give way to new ones and are counted, so render can say how many are gone.
    coreLines.push_back({date, std::move(text)});
    while (coreLines.size() > maxCoreLines) {
        coreLines.pop_front();
        ++omittedCoreLines;
    }
}

// Folding runs only when a minute has no bucket yet, and before that bucket is made. A late line
// dated far in the past therefore still gets its own bucket, which a later fold moves. A line
// dated ahead of now folds by its own date.
template <typename Change>
void CoreDigest::bucket(Date date, Date now, Change&& change) {
    const std::int64_t key = minuteKey(date);
    if (minutes.find(key) == minutes.end()) {
        fold(std::max(date, now));
    }
    change(minutes[key]);
}

void CoreDigest::fold(Date now) {
    // The cutoff lies 25 hours back, in minutes: at minute 30000000 it is 29998500, so minute
    // 29998499 moves to hour 499974. Stopping at the first younger key relies on the map being
    // sorted.
    const auto cutoff =
        static_cast<std::int64_t>(std::trunc((seconds(now) - 86400.0 - 3600.0) / 60.0));
    for (auto it = minutes.begin(); it != minutes.end() && it->first < cutoff;) {
        // A minute without errors is erased along with its success counts, which live on only in
        // the run totals.
        if (!it->second.emptyOfErrors()) {
            hours[it->first / 60].absorbErrors(it->second);
        }
        it = minutes.erase(it);
    }
}

std::vector<std::string> CoreDigest::render(std::string_view title, Date now) const {
    std::vector<std::string> lines;
    lines.push_back(std::string(title) + ", started " + secondFormat(started) + " UTC:");
    if (omittedCoreLines > 0) {
        lines.push_back(std::string("(") + std::to_string(omittedCoreLines) +
                        " earlier core lines not kept)");
    }

    struct Section {
        Date date;
        std::int64_t order;
        std::vector<std::string> lines;
    };
    std::vector<Section> sections;
    std::map<std::int64_t, Bucket> hoursCopy = hours;
    // Separate minutes reach back 24 hours, while fold leaves at least 25 in place. The older ones
    // are merged into the copy of the hours, so the stored buckets stay untouched and a second
    // render does not count them twice.
    const auto cutoff = static_cast<std::int64_t>(std::trunc((seconds(now) - 86400.0) / 60.0));
    bool errorSections = false;
    for (const auto& [key, b] : minutes) {
        if (b.emptyOfErrors()) {
            continue;
        }
        if (key < cutoff) {
            hoursCopy[key / 60].absorbErrors(b);
            continue;
        }
        Section s{fromSeconds(key * 60), 1, {}};
        s.lines.push_back(minuteFormat(s.date) + " summary (counts for this minute): connections " +
                          kTimes + std::to_string(b.connections) + ", dns ok " + kTimes +
                          std::to_string(b.dnsOk));
        for (std::string& l : groupLines(b)) {
            s.lines.push_back(std::move(l));
        }
        sections.push_back(std::move(s));
        errorSections = true;
    }
    for (const auto& [key, b] : hoursCopy) {
        if (b.emptyOfErrors()) {
            continue;
        }
        Section s{fromSeconds(key * 3600), 0, {}};
        s.lines.push_back(hourFormat(s.date) + ":00-" + hourEndFormat(s.date) +
                          ":59 summary (counts for this hour):");
        for (std::string& l : groupLines(b)) {
            s.lines.push_back(std::move(l));
        }
        sections.push_back(std::move(s));
        errorSections = true;
    }
    // The order value breaks ties at the same instant: an hour summary has 0, a minute summary 1,
    // and core lines start at 2, so they follow both and keep their arrival order.
    for (std::size_t i = 0; i < coreLines.size(); ++i) {
        sections.push_back(
            {coreLines[i].date, static_cast<std::int64_t>(i) + 2, {coreLines[i].text}});
    }
    std::stable_sort(sections.begin(), sections.end(), [](const Section& a, const Section& b) {
        return std::tie(a.date, a.order) < std::tie(b.date, b.order);
    });
    for (Section& s : sections) {
        for (std::string& l : s.lines) {
            lines.push_back(std::move(l));
        }
    }
    if (!errorSections) {
        lines.emplace_back("no errors");
    }

    std::string summary = std::string("run summary: connections ") + kTimes +
                          std::to_string(connections) + ", dns ok " + kTimes +
                          std::to_string(dnsOk);
    for (std::string_view phrase : kClosurePhrases) {
        if (auto it = closures.find(std::string(phrase)); it != closures.end()) {
            summary += ", " + std::string(phrase) + " " + kTimes + std::to_string(it->second);
        }
    }
    lines.push_back(std::move(summary));
    return lines;
}

std::vector<std::string> CoreDigest::coreTail(std::size_t n) const {
    std::vector<std::string> out;
    // Without this test the unsigned subtraction would wrap when n exceeds the number of kept
    // lines. In that case all of them are returned, oldest first.
    const std::size_t from = coreLines.size() > n ? coreLines.size() - n : 0;
    for (std::size_t i = from; i < coreLines.size(); ++i) {
        out.push_back(coreLines[i].text);
    }
    return out;
}

bool CoreDigest::isEmpty() const {
    return coreLines.empty() && minutes.empty() && hours.empty() && closures.empty() &&
           connections == 0 && dnsOk == 0;
}

// Equal counts are ordered by text, so the output is repeatable. The rest starts from the overflow
// and gathers what falls beyond the twelve shown: 14 messages whose last two have count 1, with an
// overflow of 4, end in "other errors" with a count of 6.
std::vector<std::string> CoreDigest::groupLines(const Bucket& bucket) {
    constexpr std::size_t kShown = 12;
    std::vector<std::string> lines;
    for (std::size_t g = 0; g < bucket.errors.size(); ++g) {
        if (bucket.errors[g].empty() && bucket.overflow[g] <= 0) {
            continue;
        }
        lines.push_back(std::string("  ") + kGroupTitles[g] + ":");
        std::vector<std::pair<std::string, std::int64_t>> sorted(bucket.errors[g].begin(),
                                                                 bucket.errors[g].end());
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        std::int64_t rest = bucket.overflow[g];
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (i < kShown) {
                lines.push_back("    " + sorted[i].first + " " + kTimes +
                                std::to_string(sorted[i].second));
            } else {
                rest += sorted[i].second;
            }
        }
        if (rest >= 1) {
            lines.push_back(std::string("    other errors ") + kTimes + std::to_string(rest));
        }
    }
    return lines;
}

// --- Parsing ---

CoreDigest::Parsed CoreDigest::parse(std::string_view line) {
    Parsed parsed;
    const icu::UnicodeString text = toUnicode(line);
    icu::RegexMatcher* m = patterns().line.matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    // A line that does not match keeps its whole text as body and has no level, which is how feed
    // recognises unformatted output.
    if (m == nullptr || !m->find(status) || U_FAILURE(status)) {
        parsed.body = std::string(line);
        return parsed;
    }
    parsed.date = lineDate(toUtf8(group(*m, 1)));
    parsed.level = toUtf8(group(*m, 2));
    // The start of group 3 is negative when the optional bracket took no part in the match. With
    // "[42 1.5s]" the connection is 42 and the duration 1500 ms.
    if (m->start(3, status) >= 0 && U_SUCCESS(status)) {
        parsed.connection = toUtf8(group(*m, 3));
        parsed.durationMs = milliseconds(toUtf8(group(*m, 4)));
    }
    parsed.body = toUtf8(group(*m, 5));
    return parsed;
}

// Adds up pairs of number and unit, so 1m2.5s gives 60000 + 2500 = 62500. Every number needs a
// known unit, so a bare 5 gives nothing. Text after the last pair is ignored unless it starts
// another number.
std::optional<double> CoreDigest::milliseconds(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    const auto isDigit = [&](std::int32_t at) {
        return at < length && s[at] >= '0' && s[at] <= '9';
    };
    const auto numberStarts = [&](std::int32_t at) {
        return isDigit(at) || (at < length && s[at] == '.' && isDigit(at + 1));
    };

    if (!numberStarts(0)) {
        return std::nullopt;
    }
    double total = 0;
    while (true) {
        const std::int32_t numberStart = i;
        while (isDigit(i)) {
            ++i;
        }
        if (i < length && s[i] == '.' && isDigit(i + 1)) {
            ++i;
            while (isDigit(i)) {
                ++i;
            }
        }
        const double value =
            std::strtod(std::string(text.substr(numberStart, i - numberStart)).c_str(), nullptr);

        const std::int32_t unitStart = i;
        // All letters are taken before the unit is compared, so ms is not mistaken for m. Reading
        // by code point keeps the two-byte micro sign whole, and a malformed byte ends the unit.
        while (i < length) {
            std::int32_t next = i;
            UChar32 c = 0;
            U8_NEXT(s, next, length, c);
            if (c < 0 || !(c == 0xB5 || u_isalpha(c))) {
                break;
            }
            i = next;
        }
        const std::string_view unit = text.substr(unitStart, i - unitStart);
        if (unit == "h") {
            total += value * 3600000;
        } else if (unit == "m") {
            total += value * 60000;
        } else if (unit == "s") {
            total += value * 1000;
        } else if (unit == "ms") {
            total += value;
        } else if (unit == "\u00B5s" || unit == "us") {
            total += value / 1000;
        } else if (unit == "ns") {
            total += value / 1000000;
        } else {
            return std::nullopt;
        }
        if (i >= length || !numberStarts(i)) {
            return total;
        }
    }
}

// Replaces changing figures so that errors differing only in them share one count: "connection:
// retry 3 to [ipv4 private]:5353" becomes "retry N to [ipv4 private]:N".
std::string CoreDigest::message(std::string_view scrubbedBody) {
    std::string_view body = scrubbedBody;
    if (body.starts_with("connection: ")) {
        body.remove_prefix(12);
    }
    if (body.starts_with("dns: ")) {
        body.remove_prefix(5);
    }
    // The text is scrubbed already, so a pattern that failed only leaves numbers in place.
    const Patterns& p = patterns();
    icu::UnicodeString s = toUnicode(body);
    if (std::optional<icu::UnicodeString> out = p.privatePort.replaceAll(s, u"$1:N")) {
        s = std::move(*out);
    }
    if (std::optional<icu::UnicodeString> out =
            p.highPort.rewrite(s, [](icu::RegexMatcher& m) -> std::optional<icu::UnicodeString> {
                // The pattern yields exactly five digits, so the value is at most 99999. Port
                // 51820 becomes N, while 10443 gets no replacement.
                if (digitValue(group(m, 1)) >= 32768) {
                    return icu::UnicodeString(u":N");
                }
                return std::nullopt;
            })) {
        s = std::move(*out);
    }
    if (std::optional<icu::UnicodeString> out = p.number.replaceAll(s, u"N")) {
        s = std::move(*out);
    }
    return toUtf8(s);
}

// --- Dates ---

std::optional<CoreDigest::Date> CoreDigest::lineDate(std::string_view text) {
    // "+hhmm yyyy-MM-dd HH:mm:ss"
    if (text.size() != 25 || (text[0] != '+' && text[0] != '-') || text[5] != ' ' ||
        text[10] != '-' || text[13] != '-' || text[16] != ' ' || text[19] != ':' ||
        text[22] != ':') {
        return std::nullopt;
    }
    const auto zh = digits(text.substr(1, 2)), zm = digits(text.substr(3, 2));
    const auto y = digits(text.substr(6, 4)), mo = digits(text.substr(11, 2)),
               d = digits(text.substr(14, 2));
    const auto h = digits(text.substr(17, 2)), mi = digits(text.substr(20, 2)),
               s = digits(text.substr(23, 2));
    // A leap second written as 60 is refused, and feed then falls back to its own time. A day that
    // the month does not have, such as 30 February, fails the calendar check below.
    if (!zh || !zm || !y || !mo || !d || !h || !mi || !s || *zh > 23 || *zm > 59 || *h > 23 ||
        *mi > 59 || *s > 59) {
        return std::nullopt;
    }
    const year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)),
                             day(static_cast<unsigned>(*d))};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    // A zone ahead of UTC must be subtracted: 12:00:00 at +0200 has the offset 7200 and becomes
    // 10:00:00 UTC.
    const std::int64_t offset = (text[0] == '-' ? -1 : 1) * (*zh * 3600LL + *zm * 60LL);
    const std::int64_t epoch =
        sys_days(ymd).time_since_epoch().count() * 86400LL + *h * 3600LL + *mi * 60LL + *s - offset;
    // The clock's range ends in the year 2262.
    constexpr std::int64_t kLimit = std::numeric_limits<Date::rep>::max() / Date::period::den;
    // Checked while still in seconds, since fromSeconds converts to the clock's own tick, where a
    // far year could overflow.
    if (epoch >= kLimit || epoch <= -kLimit) {
        return std::nullopt;
    }
    return fromSeconds(epoch);
}

std::string CoreDigest::secondFormat(Date date) {
    return formatDate(date, 6);
}

std::string CoreDigest::minuteFormat(Date date) {
    return formatDate(date, 5);
}

std::string CoreDigest::hourFormat(Date date) {
    return formatDate(date, 4);
}

// Gives the same hour as hourFormat but without the date, so render prints a range such as
// 14:00-14:59.
std::string CoreDigest::hourEndFormat(Date date) {
    return formatDate(date, 2);
}

// Compiles the patterns if nothing has used them yet, and gives false when even one of them
// failed.
bool CoreDigest::patternsCompile() {
    return patterns().ok();
}

}  // namespace nimbra::daemon
