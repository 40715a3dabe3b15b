/*
 * Checks that templates are filled from typed arguments, that a mismatch gives no text, and that
 * localized formatting then falls back to English. Good and bad templates come from
 * text_format.json, and argumentsOf turns their JSON arguments into the formatter's types. One
 * test changes the process locale and puts it back afterwards.
 */
#include "App/Data/Models/TextFormat.hpp"

#include <clocale>

#include <gtest/gtest.h>

#include "tests/models/Fixtures.hpp"

namespace nimbra::data {
namespace {

using test::modelFixture;

std::vector<FormatArgument> argumentsOf(const Json& args) {
    std::vector<FormatArgument> out;
    for (const Json& a : args) {
        // The JSON spelling decides the type: 2.0 becomes a double and 2 a 64-bit integer. This
        // matters because the formatter refuses an argument of another type.
        if (a.is_string()) {
            out.emplace_back(a.get<std::string>());
        } else if (a.is_number_float()) {
            out.emplace_back(a.get<double>());
        } else {
            out.emplace_back(a.get<std::int64_t>());
        }
    }
    return out;
}

TEST(TextFormatting, FillsPlaceholdersFromTypedArguments) {
    const Json fixture = modelFixture("text_format.json");
    for (const auto& c : fixture["good"]) {
        SCOPED_TRACE(c["format"].get<std::string>());
        EXPECT_EQ(formatText(c["format"].get<std::string>(), argumentsOf(c["args"])),
                  c["out"].get<std::string>());
    }
}

TEST(TextFormatting, TemplatesThatDoNotFitTheArgumentsGiveNothing) {
    const Json fixture = modelFixture("text_format.json");
    for (const auto& c : fixture["bad"]) {
        SCOPED_TRACE(c["why"].get<std::string>());
        EXPECT_EQ(formatText(c["format"].get<std::string>(), argumentsOf(c["args"])), std::nullopt);
    }
}

TEST(TextFormatting, DecimalPointDoesNotFollowTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, since the next setlocale call may overwrite the text behind the pointer.
    const std::string saved = previous ? previous : "C";
    // German is tried only when Russian is not installed. Whichever call succeeds has already
    // switched the locale.
    if (std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // A failed EXPECT lets the test go on, so the locale is restored below in either case.
    EXPECT_EQ(formatText("%.1f", {2.5}), "2.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(TextFormatting, FallsBackToTheEnglishTemplate) {
    EXPECT_EQ(formatLocalized("%@ из %@", "%@ of %@", {std::string("1"), std::string("2")}),
              "1 из 2");
    // "%d" does not take a string, so the Russian template fails and the English one is used.
    EXPECT_EQ(formatLocalized("%d из %d", "%@ of %@", {std::string("1"), std::string("2")}),
              "1 of 2");
    // When neither template fits, the English text is returned with its placeholders unfilled.
    EXPECT_EQ(formatLocalized("%d", "%d of %d", {std::string("1")}), "%d of %d");
}

}  // namespace
}  // namespace nimbra::data
