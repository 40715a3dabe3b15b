/*
 * Checks the texts shown for money, dates and moments. Dates are tried in a zone passed by name,
 * in ICU's default zone and in the zone of the process. The last two are global state, so the
 * tests that change them put the earlier values back for whatever runs next.
 */
#include "App/Data/Models/DisplayText.hpp"

#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace nimbra::data {
namespace {

// Runs the rest of a test as a process started with TZ set: the C library and ICU both take
// their local zone from it. The previous TZ and ICU zone come back at the end.
class ScopedTz {
public:
    // The ICU zone is copied in the initializer, before TZ changes. The old TZ text is copied as
    // well, because setenv may invalidate the pointer from getenv. If TZ was not set, saved_ stays
    // empty, and the destructor unsets it rather than leaving an empty value.
    explicit ScopedTz(const char* tz) : zone_(icu::TimeZone::createDefault()) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", tz, 1);
        apply();
    }
    ~ScopedTz() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Has to follow the change of TZ, which the C library reads again here. ICU gets back the
        // saved object and takes ownership of it, hence the release.
        tzset();
        icu::TimeZone::adoptDefault(zone_.release());
    }

private:
    // ICU keeps its default zone once it has one, so a new TZ alone would not reach it; the host
    // zone is detected anew and handed over.
    static void apply() {
        tzset();
        icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    }
    std::unique_ptr<icu::TimeZone> zone_;
    std::optional<std::string> saved_;
};

TEST(Money, WholeAmountsDropTheFractionAndEachCurrencyHasItsSign) {
    // The rouble sign follows the amount after a space, while the other signs go in front without
    // one. A code with no sign of its own is put in front as it stands, and a minus stays with the
    // number: "$-3".
    const struct {
        double amount;
        const char* currency;
        const char* out;
    } cases[] = {
        {12, "RUB", "12 \u20bd"},
        {12.5, "RUB", "12.50 \u20bd"},
        {3, "USD", "$3"},
        {9.99, "USD", "$9.99"},
        {0, "EUR", "\u20ac0"},
        {1234567, "EUR", "\u20ac1234567"},
        // Not whole: two digits even where they round to a whole number.
        {2.999, "EUR", "\u20ac3.00"},
        {0.001, "EUR", "\u20ac0.00"},
        {7, "GBP", "GBP7"},
        {7.25, "GBP", "GBP7.25"},
        {0.1, "GBP", "GBP0.10"},
        {9.5, "USD", "$9.50"},
        {-3, "USD", "$-3"},
        // Codes are compared exactly.
        {5, "rub", "rub5"},
        {5, "", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.amount) + " " + c.currency);
        EXPECT_EQ(money(c.amount, c.currency), c.out);
    }
}

TEST(ShortDate, TheDateInTheGivenZone) {
    // The zone can move the day either way: 22:30 UTC is 01:30 of the next day in Moscow, and
    // 02:00 UTC is 22:00 of the day before in New York. Berlin is two hours ahead in July, giving
    // 00:30 on 1 August, but one hour in January, giving 23:30 on the 31st. An unknown zone gives
    // the UTC date.
    const struct {
        std::optional<std::string> text;
        const char* zone;
        const char* out;
    } cases[] = {
        {std::nullopt, "UTC", "\u2014"},
        {"2024-05-01T10:00:00Z", "UTC", "01.05.2024"},
        {"2024-05-01T10:00:00.123456Z", "UTC", "01.05.2024"},
        {"2024-05-01T22:30:00Z", "Europe/Moscow", "02.05.2024"},
        {"2024-05-01T02:00:00Z", "America/New_York", "30.04.2024"},
        {"2024-05-01T01:00:00+03:00", "UTC", "30.04.2024"},
        {"2024-12-31T23:59:59.5Z", "GMT+01:00", "01.01.2025"},
        // Summer time moves the day in July, not in January.
        {"2024-07-31T22:30:00Z", "Europe/Berlin", "01.08.2024"},
        {"2024-01-31T22:30:00Z", "Europe/Berlin", "31.01.2024"},
        {"2024-05-01T22:30:00Z", "No/Such_Zone", "01.05.2024"},
        // Not an internet date-time: shown as it came.
        {"2024-05-01", "UTC", "2024-05-01"},
        {"2024-05-01 10:00:00", "UTC", "2024-05-01 10:00:00"},
        {"soon", "UTC", "soon"},
        {"", "UTC", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)") + " in " + c.zone);
        EXPECT_EQ(shortDate(c.text, c.zone), c.out);
    }
}

TEST(ShortDate, WithoutAZoneUsesTheLocalOne) {
    std::unique_ptr<icu::TimeZone> saved(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Tokyo"));
    // 20:00 UTC is 05:00 of the next day in Tokyo. These checks do not stop the test on failure,
    // so the line that restores the zone is still reached.
    EXPECT_EQ(shortDate(std::string("2024-05-01T20:00:00Z")), "02.05.2024");
    EXPECT_EQ(shortDate(std::nullopt), "\u2014");
    icu::TimeZone::adoptDefault(saved.release());
}

TEST(ShortDate, UnderTheProcessTimeZone) {
    // Only a moment whose day differs between the zones tells them apart: 21:30 UTC is 00:30 on
    // the 8th three hours ahead. 21:30+03:00 is 18:30 UTC, so both give the 7th.
    const struct {
        std::optional<std::string> text;
        const char* utc;
        const char* plusThree;  // TZ=Etc/GMT-3 is three hours ahead of UTC
    } cases[] = {
        {std::nullopt, "\u2014", "\u2014"},
        {"", "", ""},
        {"2025-03-07", "2025-03-07", "2025-03-07"},
        {"2025-03-07 21:30:00Z", "2025-03-07 21:30:00Z", "2025-03-07 21:30:00Z"},
        {"2025-03-07T21:30:00Z", "07.03.2025", "08.03.2025"},
        {"2025-03-07T21:30:00.123Z", "07.03.2025", "08.03.2025"},
        {"2025-03-07T21:30:00+03:00", "07.03.2025", "07.03.2025"},
        {"2025-03-07T23:59:59.999999999-01:00", "08.03.2025", "08.03.2025"},
        // Local digits, a lower-case "t" or a zone-less time are not internet date-times.
        {"\u0662\u0660\u0662\u0665-03-07T21:30:00Z", "\u0662\u0660\u0662\u0665-03-07T21:30:00Z",
         "\u0662\u0660\u0662\u0665-03-07T21:30:00Z"},
        {"2025-03-07t21:30:00Z", "2025-03-07t21:30:00Z", "2025-03-07t21:30:00Z"},
        {"2025-03-07T21:30:00", "2025-03-07T21:30:00", "2025-03-07T21:30:00"},
    };
    for (const char* tz : {"UTC", "Etc/GMT-3"}) {
        // Made inside the loop, so each zone is undone before the next one is set.
        const ScopedTz zone(tz);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text.value_or("(absent)") + " under TZ=" + tz);
            EXPECT_EQ(shortDate(c.text), std::string(tz) == "UTC" ? c.utc : c.plusThree);
        }
    }
}

TEST(DateTime, TheLocaleNumericDateAndShortTimeOrNothing) {
    const ScopedTz zone("Etc/GMT-3");
    const auto moment = parseInternetDateTime("2024-05-01T22:30:00.250Z");
    // 22:30 UTC is 01:30 of the next day here. The locale decides whether the year has two digits
    // or four, and seconds are dropped.
    EXPECT_EQ(dateTime(moment, "de_DE"), "02.05.24, 01:30");
    EXPECT_EQ(dateTime(moment, "ru_RU"), "02.05.2024, 01:30");
    // An absent moment gives an empty text, unlike shortDate, which gives a dash.
    EXPECT_EQ(dateTime(std::nullopt, "de_DE"), "");
}

}  // namespace
}  // namespace nimbra::data
