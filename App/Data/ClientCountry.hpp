#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QCoroTask>

#include "Shared/Qt/Clock.hpp"

namespace nimbra::net {
class Session;
}

namespace nimbra::data {

// The client's country, for choosing and ordering the service tunnel's variants. Evidence in a
// fixed order: the IP-country services raced, then the time zone (China or Russia only), then the
// locale's region. Every answer is kept for an hour. Main thread only; outlives its detections.
class ClientCountry {
public:
    struct Answer {
        std::optional<std::string> code;  // two upper-case letters, or none
        std::string source;               // "ip", "time zone", "system region" or "unknown"

        bool operator==(const Answer&) const = default;
    };

    // What detection reads of the system; tests inject their own.
    struct Environment {
        std::function<std::optional<std::string>()> timeZone;
        std::function<std::optional<std::string>()> region;

        // TZ, /etc/timezone, the /etc/localtime link; the region of LC_ALL, LC_MESSAGES or LANG.
        static Environment system();
    };

    // `services`: plain "/country", JSON root, "/country-iso", trace page (ServiceAddresses).
    ClientCountry(core::Clock& clock, std::array<std::string, 4> services,
                  Environment environment = Environment::system());
    ~ClientCountry();
    ClientCountry(const ClientCountry&) = delete;
    ClientCountry& operator=(const ClientCountry&) = delete;

    // Never fails.
    QCoro::Task<Answer> detect();
    // The next detect() looks again.
    void forget();

    // Time-zone identifiers that mean the client is in China (exact, case-sensitive match).
    static const std::set<std::string, std::less<>>& chinaTimeZones();
    static const std::set<std::string, std::less<>>& russiaTimeZones();

    // The identifier a time-zone setting names: `tz` is the TZ variable (absent when unset),
    // then the first line of `timezoneFile`, then the target of the `localtime` link after
    // ".../zoneinfo/".
    static std::optional<std::string> timeZoneFrom(std::optional<std::string_view> tz,
                                                   const std::filesystem::path& timezoneFile,
                                                   const std::filesystem::path& localtime);
    // The territory of a locale name such as "de_DE.UTF-8@euro" ("DE"); none for "C", "POSIX"
    // or a name without one.
    static std::optional<std::string> regionOfLocale(std::string_view name);
    // A service's answer after its parse rule: trimmed, upper-cased, two letters, not "XX".
    // `service` is the index in the race's table.
    static std::optional<std::string> codeFromAnswer(std::size_t service, const QByteArray& body);

private:
    QCoro::Task<std::optional<std::string>> byIP();

    struct Cached {
        Answer answer;
        core::Clock::TimePoint at;
    };

    core::Clock& clock_;
    std::array<std::string, 4> services_;
    Environment environment_;
    std::shared_ptr<net::Session> session_;
    std::optional<Cached> cached_;
};

}  // namespace nimbra::data
