/*
 * Checks how amounts of traffic become text: first the bare gigabyte number in a given language,
 * then whole phrases built from templates. The phrase tests pass their language table into each
 * call, so they share no installed state. Amounts go in as megabytes, and 1024 of them make one
 * gigabyte.
 */
#include "App/Data/Models/TrafficText.hpp"

#include <gtest/gtest.h>

#include "App/Data/Models/LocalizationProvider.hpp"

namespace nimbra::data {
namespace {

// The texts in one language, handed to the calls rather than installed for the process.
TableLocalization trafficLanguage(const std::string& code, TableLocalization::Table own) {
    // The second table is the fallback for a key the language lacks: the English tests pass an
    // empty table of their own and still get these texts.
    return TableLocalization(
        code, std::move(own),
        TableLocalization::Table{{"used_mb", "%d of %d MB"},
                                 {"used_gb", "%@ of %@ GB"},
                                 {"plan_perk_traffic_term", "%d MB per term"},
                                 {"plan_perk_traffic_term_gb", "%@ GB per term"},
                                 {"plan_perk_traffic_free", "%d MB free"},
                                 {"plan_perk_traffic_free_gb", "%@ GB free"},
                                 {"no_values", "No traffic"}});
}

TEST(TrafficTextGigabytes, RoundsAndFormatsPerLanguage) {
    // Below 1 GB two decimals are kept, from 1 GB on one, and trailing zeros go. 1638 MB is 1.5996
    // GB, so it gives 1.5 rounded down and 1.6 otherwise. Halves go up: 1280 MB is 1.25 GB and
    // becomes 1.3.
    const struct {
        const char* language;
        std::int64_t mb;
        bool roundDown;
        const char* out;
    } cases[] = {
        {"en", 512, false, "0.5"},
        {"en", 1536, false, "1.5"},
        {"en", 1638, true, "1.5"},
        {"en", 1638, false, "1.6"},
        {"en", 10, false, "0.01"},
        {"en", 5, true, "0"},
        {"en", 1024, false, "1"},
        {"en", 1023, true, "0.99"},
        {"en", 1023, false, "1"},
        {"en", 1280, false, "1.3"},
        {"en", 128, false, "0.13"},
        {"en", 1024000, false, "1,000"},
        {"ru", 1536, false, "1,5"},
        {"ru", 10, false, "0,01"},
        {"ru", 1024000, false, "1\u00a0000"},
        {"de", 1536, false, "1,5"},
        {"zh-Hans", 1536, true, "1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.mb));
        EXPECT_EQ(TrafficText::gigabytes(c.mb, c.roundDown, c.language), c.out);
    }
}

TEST(TrafficTextTemplates, TheLastValueDecidesTheUnit) {
    const auto english = trafficLanguage("en", {});
    EXPECT_EQ(TrafficText::text("used_mb", "used_gb", {1023, 1023}, english), "1023 of 1023 MB");
    // The limit of 1024 reaches the gigabyte form and takes the used amount with it: 100 MB is
    // 0.0977 GB, cut to 0.09.
    EXPECT_EQ(TrafficText::text("used_mb", "used_gb", {100, 1024}, english), "0.09 of 1 GB");
    // The limit of 1000 is below 1024, so even a larger used amount stays in megabytes.
    EXPECT_EQ(TrafficText::text("used_mb", "used_gb", {2000, 1000}, english), "2000 of 1000 MB");
    // The used amount never rounds up to the limit.
    EXPECT_EQ(TrafficText::text("used_mb", "used_gb", {10239, 10240}, english), "9.9 of 10 GB");
    EXPECT_EQ(TrafficText::text("no_values", "used_gb", {}, english), "No traffic");
    EXPECT_EQ(TrafficText::quota(10240, true, english), "10 GB per term");
    EXPECT_EQ(TrafficText::quota(500, false, english), "500 MB free");
}

TEST(TrafficTextTemplates, RussianTextsAndBrokenTranslationsFallBackToEnglish) {
    const auto russian =
        trafficLanguage("ru", {{"used_gb", "%@ из %@ ГБ"}, {"used_mb", "%@ из %@ МБ"}});
    EXPECT_EQ(TrafficText::text("used_mb", "used_gb", {1536, 3072}, russian), "1,5 из 3 ГБ");
    // "%@" cannot take the integers of the megabyte path: the English template is used.
    EXPECT_EQ(TrafficText::text("used_mb", "used_gb", {10, 20}, russian), "10 of 20 MB");
}

}  // namespace
}  // namespace nimbra::data
