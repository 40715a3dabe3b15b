#pragma once

#include <QDateTime>
#include <QString>

#include "Shared/Qt/Clock.hpp"

namespace nimbra::app {

// The connected time: "HH:MM:SS" since a moment, hours uncapped (100 hours read "100:00:00").
struct ElapsedTimeText {
    // Whole seconds, truncated; under a second (also a moment in the future) reads 00:00:00.
    static QString format(core::Clock::TimePoint since, core::Clock::TimePoint now);
    static QString format(const QDateTime& since, const QDateTime& now);
    static QString formatSeconds(qint64 seconds);
};

// The fade over a screen's top edge under the toolbar: solid down to 6 points above the
// content's top, gone 6 points below it.
struct HeaderFade {
    // The fade's height in points.
    double height = 1;
    // Where the solid part ends, as a fraction of the height (0 to 1).
    double solidStop = 0;

    // `top` is the screen's top safe-area inset.
    static HeaderFade forTopInset(double top);
    bool operator==(const HeaderFade&) const = default;
};

}  // namespace nimbra::app
