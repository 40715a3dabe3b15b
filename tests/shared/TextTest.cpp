/*
 * Compares the results of trimming, log line cleaning and UTC time formatting with exact strings,
 * each case standing on its own, so that one changed character fails a test.
 */
#include "Shared/Base/Text.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace nimbra::text {
namespace {

using namespace std::chrono;

TEST(Trim, RemovesWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(trim("\f\va\v"), "a");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" \n\t "), "");
    EXPECT_EQ(trim("x"), "x");
}

TEST(Trim, TakesItsOwnBlanks) {
    // The given set replaces the default one: the outer blanks go, but the newline is not in the
    // set and stays.
    EXPECT_EQ(trim(" \tv1.2\n ", " \t"), "v1.2\n");
    EXPECT_EQ(trim("--a--", "-"), "a");
}

TEST(OneLine, ControlCharactersCannotStartAnotherLogLine) {
    EXPECT_EQ(oneLine("de-1: tls.key_path"), "de-1: tls.key_path");
    EXPECT_EQ(oneLine("x\n2026-01-01 00:00:00 UTC  forged\r\t\x7f"),
              "x?2026-01-01 00:00:00 UTC  forged???");
    // The UTF-8 bytes of Cyrillic letters all lie above 0x7f, so they are not taken for control
    // characters.
    EXPECT_EQ(oneLine("Швеция"), "Швеция");
}

TEST(UtcTimestamp, MillisecondsByDefaultSecondsOnRequest) {
    const system_clock::time_point when{milliseconds(1'767'621'787'045)};
    EXPECT_EQ(utcTimestamp(when), "2026-01-05 14:03:07.045 UTC");
    EXPECT_EQ(utcTimestamp(when, UtcPrecision::seconds), "2026-01-05 14:03:07 UTC");
    EXPECT_EQ(utcTimestamp(system_clock::time_point{}), "1970-01-01 00:00:00.000 UTC");
}

TEST(UtcTimestamp, SubMillisecondsAndMomentsBefore1970RoundDown) {
    EXPECT_EQ(utcTimestamp(system_clock::time_point{microseconds(1'999)}),
              "1970-01-01 00:00:00.001 UTC");
    EXPECT_EQ(utcTimestamp(system_clock::time_point{milliseconds(-1)}),
              "1969-12-31 23:59:59.999 UTC");
    // Cut toward zero, -1 ms would become second 0, the start of 1970; rounded down it is second
    // -1.
    EXPECT_EQ(utcTimestamp(system_clock::time_point{milliseconds(-1)}, UtcPrecision::seconds),
              "1969-12-31 23:59:59 UTC");
}

}  // namespace
}  // namespace nimbra::text
