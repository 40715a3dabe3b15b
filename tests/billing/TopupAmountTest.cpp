// The one rule for a top-up amount, and the amount's text in the preview's query.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "App/UI/Billing/BillingRequests.hpp"
#include "App/UI/Billing/TopupAmount.hpp"

namespace nimbra::billing {
namespace {

// Dot and comma both serve as the decimal sign, blanks around the number are dropped, and leading
// zeros are harmless: "007" is 7.
TEST(TopupAmount, TypedTextsThatAreAmounts) {
    const struct {
        const char* text;
        double amount;
    } cases[] = {
        {"12.5", 12.5},
        {"12,5", 12.5},
        {" 12,50 ", 12.5},
        {"\t500\t", 500},
        // No-break and narrow no-break spaces around it.
        {"\u00a012.5\u202f", 12.5},
        {"0.01", 0.01},
        {"007", 7},
        {"999999.99", 999999.99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The comparison is exact, so a parsed value must be the very double that the literal
        // gives.
        EXPECT_EQ(TopupAmount::parse(c.text), c.amount);
    }
}

// Refusal is an empty result and not a zero or a nearest value, so "12.345" is not rounded to
// 12.35 and "1e3" is not read as 1000.
TEST(TopupAmount, TypedTextsThatAreRefused) {
    for (const char* text : {
             "",
             " ",
             "0",
             "0.00",
             "-5",
             "+5",
             "five",
             "12.345",
             "1,000.50",
             "12.5.0",
             "12.",
             ".5",
             "12 5",
             "inf",
             "-inf",
             "nan",
             "infinity",
             "1e999",
             "1e3",
             "0x10",
             // Line breaks are not blanks; other scripts' digits are not plain digits.
             "12.5\n",
             "\n12.5",
             "\u0661\u0662",
             // At and above the maximum.
             "1000000",
             "1000000.00",
             "99999999999999999999999",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TopupAmount::parse(text), std::nullopt);
    }
}

// The same limits for a number that never was a text: above zero, below 1000000, and at most two
// decimals.
TEST(TopupAmount, NumbersTheTopUpSends) {
    for (const double amount : {0.01, 12.34, 500.0, 999999.99}) {
        EXPECT_TRUE(TopupAmount::accepts(amount)) << amount;
    }
    // 0.004 and 1e-9 would round to 0.00, so they must be refused for their size as well as their
    // decimals. NaN is listed because it compares false with every limit.
    for (const double amount :
         {0.0, -0.0, -1.0, 12.345, 0.001, 0.004, 1e-9, 1e-300, 1e6, 1e300,
          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(TopupAmount::accepts(amount)) << amount;
    }
}

TEST(TopupAmount, QueryTextIsTheShortestDecimalWithAFraction) {
    // A whole number keeps one zero after the point, so 10 is sent as "10.0".
    EXPECT_EQ(requests::decimalText(10), "10.0");
    EXPECT_EQ(requests::decimalText(12.5), "12.5");
    EXPECT_EQ(requests::decimalText(0.1), "0.1");
    // The shortest form of 100000 could be an exponent such as "1e+05"; the query needs plain
    // digits.
    EXPECT_EQ(requests::decimalText(100000), "100000.0");
    EXPECT_EQ(requests::decimalText(999999.99), "999999.99");
}

}  // namespace
}  // namespace nimbra::billing
