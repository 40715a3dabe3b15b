/*
 * Checks how a catalogue reply is parsed and how a site is chosen for a country. Parsing is
 * lenient inside the list, where bad sites and bad fields are dropped, but strict about the outer
 * shape, where a wrong type rejects the whole reply. Country selection then walks the parsed sites
 * in order and takes the first one that lists the code and has a desktop configuration.
 */
#include "App/Data/Models/SiteCatalogRules.hpp"

#include <gtest/gtest.h>

namespace nimbra::data {
namespace {

std::vector<std::string> idsOf(const SitesCatalog& catalog) {
    std::vector<std::string> ids;
    for (const auto& site : catalog.sites) ids.push_back(site.id);
    return ids;
}

TEST(SiteCatalogParse, DropsMalformedBuiltinEmptyAndRepeatedSites) {
    const auto catalog = SiteCatalogRules::parse(R"({"version": "7", "sites": [
        null, 3, {"id": " eu "}, {"id": "de", "currency": "EUR"}, {"id": "de", "currency": "CHF"},
        {"id": ""}, {}, {"id": 5}, [], {"id": "\u00a0kz\t"}]})");
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->version, "7");
    EXPECT_EQ(idsOf(*catalog), (std::vector<std::string>{"de", "kz"}));
    // Of two sites with the same id the first one wins, so the currency is EUR and not CHF.
    EXPECT_EQ(catalog->sites[0].currency, "EUR");
}

TEST(SiteCatalogParse, FieldsOfAnotherTypeAreDroppedOneByOne) {
    // One bad member discards a whole title or country list: "de": 2 loses the title, and the
    // number 1 loses the countries. The oauth map is filtered by platform instead: macos goes
    // because its client id is a number, web because it is a string, and ios stays because a null
    // redirect counts as absent.
    const auto catalog = SiteCatalogRules::parse(R"({"sites": [
        {"id": "a", "profile": 1, "title": {"en": "A", "de": 2}, "countries": ["DE", 1],
         "currency": [], "paymenter_base": " https://a.example/ ",
         "oauth": {"macos": {"client_id": 5, "redirect_uri": "https://r"},
                   "ios": {"client_id": "c", "redirect_uri": null}, "web": "x"}},
        {"id": "b", "title": {"en": "B"}, "countries": ["AT"], "oauth": ["macos"]}]})");
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->sites.size(), 2u);
    const CatalogSite& a = catalog->sites[0];
    EXPECT_FALSE(a.profile);
    EXPECT_FALSE(a.title);
    EXPECT_FALSE(a.countries);
    EXPECT_FALSE(a.currency);
    EXPECT_EQ(a.paymenterBase, " https://a.example/ ") << "only the id is trimmed";
    ASSERT_TRUE(a.oauth);
    EXPECT_EQ(*a.oauth, (std::map<std::string, CatalogOAuthClient>{
                            {"ios", CatalogOAuthClient{"c", std::nullopt}}}));
    const CatalogSite& b = catalog->sites[1];
    EXPECT_EQ(b.title, (std::map<std::string, std::string>{{"en", "B"}}));
    EXPECT_EQ(b.countries, (std::vector<std::string>{"AT"}));
    // An array in place of the oauth object costs the site only that field, not its place in the
    // catalogue.
    EXPECT_FALSE(b.oauth);
}

TEST(SiteCatalogParse, UnusableReplies) {
    for (const char* body : {R"({"version": 3, "sites": []})", R"({"version": "1"})",
                             R"({"sites": {}})", "[]", "not json", ""}) {
        EXPECT_FALSE(SiteCatalogRules::parse(body)) << body;
    }
    // A null version reads as absent and an empty site list is valid, so this reply is accepted,
    // while a numeric version above rejects the reply.
    const auto empty = SiteCatalogRules::parse(R"({"version": null, "sites": []})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, SitesCatalog{});
}

TEST(SiteCatalogRules, TrimBlanksTakesUnicodeSpaceSeparators) {
    // These blanks take several bytes in UTF-8, so trimming has to work on whole characters, not
    // single bytes.
    EXPECT_EQ(SiteCatalogRules::trimBlanks("\u2003\t de \u3000"), "de");
    EXPECT_EQ(SiteCatalogRules::trimBlanks("d\u00a0e"), "d\u00a0e");
    EXPECT_EQ(SiteCatalogRules::trimBlanks("\u00a0"), "");
}

// Builds a site that can be selected. Tests then reset one field to show that this field alone
// rules the site out.
CatalogSite usable(std::string id, std::vector<std::string> countries) {
    return CatalogSite{std::move(id),
                       std::nullopt,
                       std::nullopt,
                       std::move(countries),
                       std::nullopt,
                       "https://x.example",
                       std::map<std::string, CatalogOAuthClient>{
                           {"macos", CatalogOAuthClient{"c", "https://x.example/cb"}}}};
}

TEST(SiteCatalogRules, SiteForCountry) {
    CatalogSite noDesktop = usable("nodesk", {"DE"});
    noDesktop.oauth.reset();
    CatalogSite noCountries = usable("none", {});
    noCountries.countries.reset();
    // The order of the sites is part of the test. For "de", the first has no oauth, the second has
    // no countries, and "at" lists " DE" with a blank, which does not match because catalogue
    // entries are not trimmed. "de" is taken before "ch", which also matches.
    const SitesCatalog catalog{"1",
                               {noDesktop, noCountries, usable("at", {" DE", "AT"}),
                                usable("de", {"de"}), usable("ch", {"DE"})}};
    const auto pick = [&](std::string_view code) {
        const auto site = SiteCatalogRules::siteForCountry(code, catalog);
        return site ? site->id : std::string("-");
    };
    // The requested code is trimmed and compared without regard to case, so " de\t" finds both
    // "de" and "DE" entries.
    EXPECT_EQ(pick(" de\t"), "de") << "a site without a desktop configuration is skipped";
    EXPECT_EQ(pick("at"), "at");
    EXPECT_EQ(pick("d"), "-");
    EXPECT_EQ(pick("deu"), "-");
    EXPECT_EQ(pick("fr"), "-");
    EXPECT_FALSE(SiteCatalogRules::siteForCountry("de", SitesCatalog{}));
}

}  // namespace
}  // namespace nimbra::data
