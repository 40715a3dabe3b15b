#include "App/Data/Countries/SiteCountries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace nimbra::data {
namespace {

TEST(SiteCountriesList, HoldsTheSites248DistinctNames) {
    const auto& names = SiteCountries::all();
    EXPECT_EQ(names.size(), 248u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(names.front(), "Afghanistan");
    EXPECT_EQ(names.back(), "Zimbabwe");
}

TEST(SiteCountriesRegion, MapsCodesToTheSitesOwnNames) {
    const struct {
        const char* code;
        std::optional<std::string> name;
    } cases[] = {
        {"", std::nullopt},
        {"ru", "Russian Federation"},
        {"Ru", "Russian Federation"},
        {"RU", "Russian Federation"},
        // The locale data says "South Korea" and "Czechia": only the exceptions reach these.
        {"kr", "Korea"},
        {"CZ", "Czech Republic"},
        {"de", "Germany"},
        // The locale data's English names, reduced to the site's spelling: "St." and "&",
        // accents, a curly apostrophe, parentheses, a hyphen.
        {"KN", "Saint Kitts And Nevis"},
        {"VC", "Saint Vincent And Grenadines"},
        {"SH", "Saint Helena"},
        {"BL", "Saint Barthelemy"},
        {"AG", "Antigua And Barbuda"},
        {"ST", "Sao Tome And Principe"},
        {"AX", "Aland Islands"},
        {"CW", "Curacao"},
        {"RE", "Reunion"},
        {"CI", "Cote D'Ivoire"},
        {"CC", "Cocos (Keeling) Islands"},
        {"GW", "Guinea-Bissau"},
        {"IM", "Isle Of Man"},
        // Regions the site does not list, and codes that are no region.
        {"KP", std::nullopt},
        {"BV", std::nullopt},
        {"ZZ", std::nullopt},
        {"DEU", std::nullopt},
        {"1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(SiteCountries::valueForRegionCode(c.code), c.name);
    }
}

// Each exception names one of the site's own names, wins over the locale data, and is what the
// reverse lookup gives back.
TEST(SiteCountriesRegion, EveryExceptionGivesItsSiteName) {
    const auto& exceptions = SiteCountries::regionExceptions();
    ASSERT_EQ(exceptions.at("KR"), "Korea");
    const auto& all = SiteCountries::all();
    for (const auto& [code, name] : exceptions) {
        SCOPED_TRACE(code);
        EXPECT_EQ(SiteCountries::valueForRegionCode(code), name);
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end());
        EXPECT_EQ(SiteCountries::codeByValue().at(name), code);
    }
}

TEST(SiteCountriesRegion, CodeByValueIsTheReverseOfTheLookup) {
    const auto& codes = SiteCountries::codeByValue();
    EXPECT_EQ(codes.at("Russian Federation"), "RU");
    EXPECT_EQ(codes.at("Germany"), "DE");
    EXPECT_EQ(codes.at("Kosovo"), "XK");
    // The former Netherlands Antilles keeps no region; the locale data reads its old code "AN" as
    // Curaçao, whose name stays with "CW".
    EXPECT_EQ(codes.count("Netherlands Antilles"), 0u);
    EXPECT_EQ(codes.at("Curacao"), "CW");
    const auto& all = SiteCountries::all();
    for (const auto& [name, code] : codes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SiteCountries::valueForRegionCode(code), name);
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end());
    }
}

TEST(SiteCountriesDisplay, NamesInTheInterfaceLanguage) {
    const struct {
        const char* name;
        const char* language;
        const char* shown;
    } cases[] = {
        // The override table for China, then the locale data for languages it lacks.
        {"China", "ru", "Китай"},
        {"China", "en", "China"},
        {"China", "zh-Hans", "中国"},
        {"China", "ka", "ჩინეთი"},
        {"Germany", "ru", "Германия"},
        {"Germany", "pt-BR", "Alemanha"},
        {"Germany", "zh-Hans", "德国"},
        {"Korea", "ru", "Республика Корея"},
        {"Russian Federation", "ru", "Россия"},
        {"Aland Islands", "en", "Åland Islands"},
        // No region reaches these: the site's name in every language.
        {"Netherlands Antilles", "ru", "Netherlands Antilles"},
        {"Netherlands Antilles", "en", "Netherlands Antilles"},
        {"Atlantis", "ru", "Atlantis"},
        // A known region, but no localized name for a language the locale data cannot read.
        {"Germany", "!!", "Germany"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.language);
        EXPECT_EQ(SiteCountries::displayName(c.name, c.language), c.shown);
    }
}

std::ptrdiff_t pickerPosition(const std::vector<SiteCountries::Entry>& entries,
                              const std::string& display) {
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&](const auto& entry) { return entry.display == display; });
    return at == entries.end() ? -1 : at - entries.begin();
}

TEST(SiteCountriesPicker, EveryNameOnceWithItsDisplayName) {
    const auto entries = SiteCountries::pickerEntries("ru");
    std::vector<std::string> values;
    for (const auto& entry : entries) {
        values.push_back(entry.value);
        EXPECT_EQ(entry.display, SiteCountries::displayName(entry.value, "ru"));
    }
    auto expected = SiteCountries::all();
    std::sort(values.begin(), values.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(values, expected);
    EXPECT_NE(std::find(entries.begin(), entries.end(), SiteCountries::Entry{"China", "Китай"}),
              entries.end());
}

TEST(SiteCountriesPicker, SortsAsTheLanguageDoesNotByBytes) {
    // Each triple must appear in this order; byte order would put every accented capital after
    // "Z" and every Cyrillic name after the Latin ones.
    const struct {
        const char* language;
        const char* first;
        const char* second;
        const char* third;
    } cases[] = {
        {"en", "Afghanistan", "Åland Islands", "Albania"},
        {"en", "Cuba", "Curaçao", "Cyprus"},
        {"de", "Afghanistan", "Ägypten", "Albanien"},
        {"de", "Oman", "Österreich", "Pakistan"},
        // Swedish puts Å, Ä and Ö after Z.
        {"sv", "Zimbabwe", "Åland", "Österrike"},
        {"ru", "Австралия", "Австрия", "Азербайджан"},
        {"ru", "Ангола", "Андорра", "Антарктида"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.second);
        const auto entries = SiteCountries::pickerEntries(c.language);
        const auto first = pickerPosition(entries, c.first);
        const auto second = pickerPosition(entries, c.second);
        const auto third = pickerPosition(entries, c.third);
        ASSERT_GE(first, 0);
        EXPECT_LT(first, second);
        EXPECT_LT(second, third);
    }
}

TEST(SiteCountriesPicker, RussianListsCyrillicNamesBeforeLatinOnes) {
    const auto isCyrillic = [](const std::string& text) {
        const UChar32 first = icu::UnicodeString::fromUTF8(text).char32At(0);
        return ublock_getCode(first) == UBLOCK_CYRILLIC;
    };
    const auto entries = SiteCountries::pickerEntries("ru");
    ASSERT_TRUE(isCyrillic(entries.front().display));
    EXPECT_EQ(entries.front().display, "Австралия");
    const auto firstLatin = std::find_if(entries.begin(), entries.end(),
                                         [&](const auto& e) { return !isCyrillic(e.display); });
    ASSERT_NE(firstLatin, entries.end());  // "Netherlands Antilles" has no Russian name
    EXPECT_TRUE(std::none_of(firstLatin, entries.end(),
                             [&](const auto& e) { return isCyrillic(e.display); }));
}

}  // namespace
}  // namespace nimbra::data
