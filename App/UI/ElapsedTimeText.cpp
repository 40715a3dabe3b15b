/*
 * Formats elapsed time as a clock text and works out the header fade's geometry from the top
 * inset.
 */
#include "App/UI/ElapsedTimeText.hpp"

#include <algorithm>
#include <cstdio>

namespace nimbra::app {

QString ElapsedTimeText::format(core::Clock::TimePoint since, core::Clock::TimePoint now) {
    return formatSeconds(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
}

QString ElapsedTimeText::format(const QDateTime& since, const QDateTime& now) {
    // msecsTo() truncates towards zero, and so does the division.
    return formatSeconds(since.msecsTo(now) / 1000);
}

QString ElapsedTimeText::formatSeconds(qint64 seconds) {
    const qint64 e = std::max<qint64>(seconds, 0);
    char text[32];
    // 3725 seconds give "01:02:05". The buffer holds even the largest qint64, whose hours take 16
    // digits.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(e / 3600),
                  static_cast<long long>(e % 3600 / 60), static_cast<long long>(e % 60));
    return QString::fromLatin1(text);
}

HeaderFade HeaderFade::forTopInset(double top) {
    // At least 1, so the division below is never by zero. An inset of 47 gives height 53 and a
    // solid part of 41/53.
    const double height = std::max(1.0, top + 8 - 2);
    return {height, std::clamp((top - 6) / height, 0.0, 1.0)};
}

}  // namespace nimbra::app
