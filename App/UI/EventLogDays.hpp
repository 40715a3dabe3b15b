#pragma once

#include <string>
#include <vector>

#include "App/Data/Stores/EventLog.hpp"
#include "Shared/Qt/Clock.hpp"

namespace nimbra::app {

// One day of the journal as the log pane lists it. Headings and times are fixed English, in the
// local time zone (whatever TZ says when they are made).
struct EventLogDay {
    // The day's first second, as seconds since 1970 written with one decimal ("1766016000.0").
    std::string id;
    std::string title;
    // Newest first.
    std::vector<data::EventLog::Entry> items;

    bool operator==(const EventLogDay&) const = default;
};

namespace EventLogDays {

// The midnight that begins the local day holding `when`.
core::Clock::TimePoint startOfDay(core::Clock::TimePoint when);
// The journal (oldest first, as stored) by local day, the newest day first; inside a day the
// entries in reverse journal order, whatever their dates say.
std::vector<EventLogDay> group(const std::vector<data::EventLog::Entry>& entries,
                               core::Clock::TimePoint now);
// "Today", "Yesterday", "MMM d" within the current year, else "MMM d, yyyy".
std::string dayTitle(core::Clock::TimePoint date, core::Clock::TimePoint now);
// "HH:mm".
std::string rowTime(core::Clock::TimePoint when);

// The colour of an entry's dot, by what its kind means.
enum class Tone { secondary, tint, error, warning };
Tone tone(data::EventLog::Kind kind);

}  // namespace EventLogDays
}  // namespace nimbra::app
