/*
 * Turns the flat event journal into day sections for a log list and makes the short texts and dot
 * tones that go with them. Entries are bucketed by local midnight, and that midnight gives a
 * section its key, its id and its heading. Nothing is kept between calls: the caller passes in the
 * current time, and the time zone is read afresh.
 */
#include "App/UI/EventLogDays.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>

namespace nimbra::app::EventLogDays {
namespace {

using EventLogSystemClock = std::chrono::system_clock;

// The reentrant conversions do not read TZ again by themselves.
std::tm localParts(core::Clock::TimePoint when) {
    ::tzset();
    // Floor rounds towards the past, so half a second before 1970 becomes -1 and not 0.
    const std::time_t t =
        EventLogSystemClock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm parts{};
    ::localtime_r(&t, &parts);
    return parts;
}

constexpr std::array<const char*, 12> eventLogMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

core::Clock::TimePoint startOfDay(core::Clock::TimePoint when) {
    std::tm parts = localParts(when);
    parts.tm_hour = 0;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    // Midnight may lie on the other side of a clock change from `when`. With -1 mktime finds the
    // offset itself; keeping the summer flag of 15:00 on the day the clocks go forward would give
    // 23:00 of the day before.
    parts.tm_isdst = -1;
    return EventLogSystemClock::from_time_t(std::mktime(&parts));
}

std::vector<EventLogDay> group(const std::vector<data::EventLog::Entry>& entries,
                               core::Clock::TimePoint now) {
    // Keys newest first; the walk from the journal's end keeps each group newest first.
    std::map<core::Clock::TimePoint, std::vector<data::EventLog::Entry>, std::greater<>> byDay;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        byDay[startOfDay(it->date)].push_back(*it);
    std::vector<EventLogDay> days;
    days.reserve(byDay.size());
    for (auto& [key, items] : byDay) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(key.time_since_epoch()).count();
        days.push_back({std::to_string(seconds) + ".0", dayTitle(key, now), std::move(items)});
    }
    return days;
}

std::string dayTitle(core::Clock::TimePoint date, core::Clock::TimePoint now) {
    const auto day = startOfDay(date);
    const auto today = startOfDay(now);
    if (day == today) return "Today";
    // One second before midnight is in the previous day however long that day was. Going back 24
    // hours after a 23-hour day would land two days back.
    if (day == startOfDay(today - std::chrono::seconds(1))) return "Yesterday";
    const std::tm parts = localParts(date);
    const auto month = eventLogMonthNames[static_cast<std::size_t>(parts.tm_mon)];
    std::string out = std::string(month) + " " + std::to_string(parts.tm_mday);
    // tm_year counts from 1900, so 125 is written as 2025. The calendar year decides, not the
    // distance: on Jan 2, 2025 an entry two days old reads "Dec 31, 2024".
    if (parts.tm_year != localParts(now).tm_year)
        out += ", " + std::to_string(parts.tm_year + 1900);
    return out;
}

std::string rowTime(core::Clock::TimePoint when) {
    const std::tm parts = localParts(when);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", parts.tm_hour, parts.tm_min);
    return text;
}

Tone tone(data::EventLog::Kind kind) {
    using Kind = data::EventLog::Kind;
    switch (kind) {
        case Kind::connecting:
        case Kind::disconnected:
            return Tone::secondary;
        case Kind::connected:
        case Kind::updated:
            return Tone::tint;
        case Kind::subEnded:
        case Kind::failed:
            return Tone::error;
        case Kind::reconnecting:
        case Kind::serverSwitch:
        case Kind::noInternet:
        case Kind::killSwitch:
            return Tone::warning;
    }
    return Tone::secondary;
}

}  // namespace nimbra::app::EventLogDays
