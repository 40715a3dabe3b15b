/*
 * Works out a two-letter country code for this machine, together with a word for where it came
 * from. detect() first asks four web services at once through byIP(), and the first usable answer
 * cancels the others. If none answers, the time zone is compared with the Chinese and Russian
 * lists, and after that the region part of the locale is tried. The outcome is remembered in
 * cached_ and returned without new requests until it expires or forget() clears it. The helpers
 * for zones, locales and answers take their input as arguments, and Environment supplies the
 * system's values.
 */
#include "App/Data/ClientCountry.hpp"
#include "Shared/Base/Text.hpp"

#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "App/Core/CancelToken.hpp"
#include "App/Data/Net/Session.hpp"

namespace nimbra::data {

namespace {

using namespace std::chrono_literals;

constexpr auto kMemory = 3600s;

// Which parse rule a service's answer takes, by its place in the table.
enum class Format { wholeBody, jsonCountry, traceLoc };
// Matched by index with the addresses given to the constructor, so reordering one without the
// other would read answers by the wrong rule.
constexpr std::array<Format, 4> kFormats{Format::wholeBody, Format::jsonCountry, Format::wholeBody,
                                         Format::traceLoc};

// Only extracts the candidate text; trimming and validation are left to codeFromAnswer().
// {"country": "DE"} yields "DE", as does a trace line "loc=DE".
std::optional<QString> parsed(Format format, const QString& text) {
    switch (format) {
        case Format::wholeBody:
            return text;
        case Format::jsonCountry: {
            // With exceptions turned off, bad JSON comes back as a discarded value, which is not
            // an object and so fails the next check.
            const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
            if (!json.is_object()) return std::nullopt;
            const auto found = json.find("country");
            if (found == json.end() || !found->is_string()) return std::nullopt;
            return QString::fromStdString(found->get<std::string>());
        }
        case Format::traceLoc:
            for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                // The first matching line decides. A carriage return left at its end is trimmed
                // later.
                if (line.startsWith(QLatin1String("loc="))) return line.mid(4);
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// "/usr/share/zoneinfo/Europe/Berlin" and "../usr/share/zoneinfo/Europe/Berlin" name
// "Europe/Berlin".
std::optional<std::string> afterZoneinfo(std::string_view path) {
    // The added slash lets a relative "zoneinfo/Europe/Berlin" match the marker as well.
    const std::string padded = "/" + std::string(path);
    constexpr std::string_view marker = "/zoneinfo/";
    const auto at = padded.find(marker);
    // A path that ends right after the marker names no zone, so it counts as no match instead of
    // giving an empty id.
    if (at == std::string::npos || at + marker.size() == padded.size()) return std::nullopt;
    return padded.substr(at + marker.size());
}

// Reads the link's own target text without following it further. The error-code overload makes a
// missing path or an ordinary file an empty result, not an exception.
std::optional<std::string> linkedZone(const std::filesystem::path& link) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(link, error);
    if (error) return std::nullopt;
    return afterZoneinfo(target.string());
}

// A variable set to an empty text counts as unset. The value is copied because a later change to
// the environment may invalidate the pointer.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Parameters are taken by value since the coroutine suspends, and references to the caller's
// variables could dangle by the time it resumes.
QCoro::Task<std::optional<std::string>> askService(std::shared_ptr<net::Session> session,
                                                   std::size_t index, std::string address,
                                                   core::CancelToken cancel) {
    net::Request request;
    request.url = QUrl(QString::fromStdString(address), QUrl::StrictMode);
    if (!request.url.isValid() || request.url.host().isEmpty()) co_return std::nullopt;
    auto sending = session->send(std::move(request), cancel);
    const net::Result result = co_await sending;
    // A failed or cancelled request and any status besides 200 count as no answer, so the body of
    // an error page is not read as a country.
    if (!result || result.response().status != 200) co_return std::nullopt;
    co_return ClientCountry::codeFromAnswer(index, result.response().body);
}

// Shared by all entrants of one byIP() call. The winner is stored once, and the token is the one
// every request of the race was started with.
struct Race {
    std::optional<std::string> winner;
    core::CancelToken losers;
};

QCoro::Task<> runInRace(std::shared_ptr<net::Session> session, std::size_t index,
                        std::string address, std::shared_ptr<Race> race) {
    auto asking = askService(std::move(session), index, std::move(address), race->losers);
    auto code = co_await asking;
    // No suspension lies between this test and the store, so entrants resumed on the same thread
    // cannot both win. A good answer that comes second is dropped.
    if (code && !race->winner) {
        race->winner = std::move(code);
        race->losers.cancel();
    }
}

}  // namespace

ClientCountry::Environment ClientCountry::Environment::system() {
    return Environment{
        .timeZone =
            [] {
                const auto tz = environmentValue("TZ");
                // The view points into tz, which stays alive until the call has returned its own
                // copy.
                return timeZoneFrom(tz ? std::optional<std::string_view>(*tz) : std::nullopt,
                                    "/etc/timezone", "/etc/localtime");
            },
        .region = []() -> std::optional<std::string> {
            // The category that names the user's messages decides, as for every POSIX program.
            for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
                // The first variable that is set ends the search even if it names no region:
                // LC_ALL=C with LANG=de_DE.UTF-8 gives nothing, not "DE".
                if (const auto value = environmentValue(name)) return regionOfLocale(*value);
            }
            return std::nullopt;
        },
    };
}

ClientCountry::ClientCountry(core::Clock& clock, std::array<std::string, 4> services,
                             Environment environment)
    : clock_(clock), services_(std::move(services)), environment_(std::move(environment)) {}

ClientCountry::~ClientCountry() = default;

const std::set<std::string, std::less<>>& ClientCountry::chinaTimeZones() {
    // Built once, on the first call. The transparent comparison allows lookups by string view
    // without a temporary string.
    static const std::set<std::string, std::less<>> zones{
        "Asia/Shanghai", "Asia/Urumqi", "Asia/Chongqing", "Asia/Harbin", "Asia/Kashgar"};
    return zones;
}

const std::set<std::string, std::less<>>& ClientCountry::russiaTimeZones() {
    static const std::set<std::string, std::less<>> zones{
        "Europe/Moscow",      "Europe/Kaliningrad", "Europe/Simferopol", "Europe/Volgograd",
        "Europe/Kirov",       "Europe/Samara",      "Europe/Saratov",    "Europe/Ulyanovsk",
        "Europe/Astrakhan",   "Asia/Yekaterinburg", "Asia/Omsk",         "Asia/Novosibirsk",
        "Asia/Barnaul",       "Asia/Tomsk",         "Asia/Novokuznetsk", "Asia/Krasnoyarsk",
        "Asia/Irkutsk",       "Asia/Chita",         "Asia/Yakutsk",      "Asia/Khandyga",
        "Asia/Vladivostok",   "Asia/Ust-Nera",      "Asia/Magadan",      "Asia/Sakhalin",
        "Asia/Srednekolymsk", "Asia/Kamchatka",     "Asia/Anadyr"};
    return zones;
}

// Tries the TZ value, then the first line of the time zone file, then the target of the localtime
// link. A TZ that yields no name, such as a lone ":" or an absolute path outside zoneinfo that is
// no link into it, falls through to the files.
std::optional<std::string> ClientCountry::timeZoneFrom(std::optional<std::string_view> tz,
                                                       const std::filesystem::path& timezoneFile,
                                                       const std::filesystem::path& localtime) {
    if (tz) {
        std::string_view value = *tz;
        if (value.starts_with(':')) value.remove_prefix(1);
        if (value.starts_with('/')) {
            // A file under a zoneinfo folder, or a link to one (":/etc/localtime").
            if (auto id = afterZoneinfo(value)) return id;
            if (auto id = linkedZone(std::filesystem::path(value))) return id;
        } else if (!value.empty()) {
            // A relative value is returned as it stands, without a check that such a zone exists.
            return std::string(value);
        }
    }
    if (std::ifstream file(timezoneFile); file) {
        std::string line;
        std::getline(file, line);
        if (const auto id = text::trim(line); !id.empty()) return std::string(id);
    }
    return linkedZone(localtime);
}

std::optional<std::string> ClientCountry::regionOfLocale(std::string_view name) {
    // Cuts the encoding and the modifier: "de_DE.UTF-8" becomes "de_DE" and then "DE", and
    // "C.UTF-8" becomes "C", which has no region.
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX") return std::nullopt;
    const auto underscore = name.find('_');
    if (underscore == std::string_view::npos || underscore + 1 == name.size()) {
        return std::nullopt;
    }
    // The length is not checked here: "es_419" gives "419", which detect() later refuses.
    return std::string(name.substr(underscore + 1));
}

// Turns one service's raw body into an upper-case code, so " de\n" becomes "DE". An index beyond
// the format table gives nothing.
std::optional<std::string> ClientCountry::codeFromAnswer(std::size_t service,
                                                         const QByteArray& body) {
    if (service >= kFormats.size()) return std::nullopt;
    // Invalid UTF-8 becomes U+FFFD, which is no letter.
    const auto value = parsed(kFormats[service], QString::fromUtf8(body));
    if (!value) return std::nullopt;
    const QString code = value->trimmed().toUpper();
    // Counts whole code points, since a character outside the basic plane takes two UTF-16 units
    // and would otherwise pass as two letters.
    const auto points = code.toUcs4();
    if (points.size() != 2) return std::nullopt;
    for (const char32_t point : points) {
        if (!QChar::isLetter(point)) return std::nullopt;
    }
    // "XX" would pass the letter test but names no country. Refusing it here keeps it from winning
    // the race.
    if (code == QLatin1String("XX")) return std::nullopt;
    return code.toStdString();
}

QCoro::Task<std::optional<std::string>> ClientCountry::byIP() {
    // Created on first use and kept for later lookups.
    if (!session_) session_ = net::Session::direct(clock_, net::timeouts::country);
    const auto race = std::make_shared<Race>();
    std::vector<QCoro::Task<>> entrants;
    for (std::size_t index = 0; index < services_.size(); ++index) {
        // A QCoro task starts running when it is called, so the requests are under way together
        // before the first one is awaited. The index also selects the parse rule.
        entrants.push_back(runInRace(session_, index, services_[index], race));
    }
    // The first good answer cancelled the rest; each has ended before the winner is handed on.
    for (auto& entrant : entrants) co_await entrant;
    co_return race->winner;
}

QCoro::Task<ClientCountry::Answer> ClientCountry::detect() {
    // An answer exactly 3600 seconds old is no longer used.
    if (cached_ && clock_.now() - cached_->at < kMemory) co_return Answer(cached_->answer);

    auto asking = byIP();
    Answer answer{std::nullopt, "unknown"};
    // An answer by address outranks the local settings, which are not even read in that case.
    if (auto code = co_await asking) {
        answer = {std::move(code), "ip"};
    } else if (const auto zone = environment_.timeZone ? environment_.timeZone() : std::nullopt;
               zone && chinaTimeZones().contains(*zone)) {
        // Only zones in the two lists decide a country; "Europe/Berlin" moves on to the region.
        answer = {"CN", "time zone"};
    } else if (zone && russiaTimeZones().contains(*zone)) {
        answer = {"RU", "time zone"};
    } else if (const auto region = environment_.region ? environment_.region() : std::nullopt;
               region && QString::fromStdString(*region).toUcs4().size() == 2) {
        answer = {QString::fromStdString(*region).toUpper().toStdString(), "system region"};
    }
    // "unknown" is remembered too, so a failed lookup is not repeated within the hour. The age
    // counts from the end of the lookup, not its start.
    cached_ = Cached{answer, clock_.now()};
    co_return answer;
}

// Drops the remembered answer but keeps the session. A detect() still waiting at this moment will
// store its own result when it finishes.
void ClientCountry::forget() {
    cached_.reset();
}

}  // namespace nimbra::data
