#include "App/Data/Models/DisplayText.hpp"

#include <unicode/timezone.h>

#include <gtest/gtest.h>

namespace nimbra::data {
namespace {

TEST(Money, WholeAmountsDropTheFractionAndEachCurrencyHasItsSign) {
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
    EXPECT_EQ(shortDate(std::string("2024-05-01T20:00:00Z")), "02.05.2024");
    EXPECT_EQ(shortDate(std::nullopt), "\u2014");
    icu::TimeZone::adoptDefault(saved.release());
}

}  // namespace
}  // namespace nimbra::data
