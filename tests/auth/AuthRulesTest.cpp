/*
 * Checks the pure rules behind the sign-in screen and the country list, with no service involved.
 * The rules build on one another: an address is trimmed and then tested, and a country selects a
 * site, whose profile decides whether the start address names the country. The picker shows
 * localised names but searches, selects and reports by the English value as well.
 */
#include "App/UI/AuthRules.hpp"

#include <gtest/gtest.h>

#include <QUrl>

#include "App/UI/AuthCountryPicker.hpp"
#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::app {
namespace {

// Trimming and checking are separate steps, and the check runs on the trimmed text. Spaces around
// an address are therefore harmless, while one inside it is not.
TEST(AuthRulesTest, EmailCheckTrimsSpacesAndTabsAndWantsOneAtAndADot) {
    struct Case {
        std::string typed;
        std::string trimmed;
        bool passes;
    };
    const std::vector<Case> cases{
        {"demo@nimbra-vpn.eu", "demo@nimbra-vpn.eu", true},
        {"  demo@nimbra-vpn.eu\t", "demo@nimbra-vpn.eu", true},
        // A no-break space is a space separator too.
        {"\u00A0a@b.co\u2003", "a@b.co", true},
        {"", "", false},
        {"   ", "", false},
        {"user@localhost", "user@localhost", false},
        {"a@@b.co", "a@@b.co", false},
        {"a@b@c.co", "a@b@c.co", false},
        {"a b@c.co", "a b@c.co", false},
        {"@b.co", "@b.co", false},
        {"a@.co", "a@.co", false},
        {"a@b.c.d", "a@b.c.d", true},
        {"a@b.", "a@b.", false},
        {"ВАСЯ@почта.рф", "ВАСЯ@почта.рф", true},
        // Line breaks are kept by the trim and refused by the check, the last one included.
        {"a@b.co\n", "a@b.co\n", false},
        {"a@b.co\r\n", "a@b.co\r\n", false},
        {"a@b.co\u2028", "a@b.co\u2028", false},
        {"a@b.co\u0085", "a@b.co\u0085", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(AuthRules::trimEmail(c.typed), c.trimmed);
        EXPECT_EQ(AuthRules::emailPasses(AuthRules::trimEmail(c.typed)), c.passes);
    }
}

// Four of these codes read the key "err_" plus the code; "email_required" is the exception and
// reads "login_email_invalid". Network, site and grant errors leave the field unmarked, as the
// address is not at fault.
TEST(AuthRulesTest, ErrorCodesReadTheirKeysAndOnlyAddressErrorsMarkTheField) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"email_required", "login_email_invalid", true},
        {"email_not_found", "err_email_not_found", true},
        {"network", "err_network", false},
        {"site_unknown", "err_site_unknown", false},
        {"invalid_grant", "err_invalid_grant", false},
    };
    for (const auto& [code, key, marks] : cases) {
        EXPECT_EQ(AuthRules::fieldErrorKey(code), key);
        EXPECT_EQ(AuthRules::fieldHasError(code), marks) << code;
    }
}

// The language counts only when the region is empty. "DE" with a Russian language gives Germany,
// and the unknown "ZZ" gives no country instead of falling back to the language.
TEST(AuthRulesTest, InitialCountryFollowsTheRegionThenARussianLanguage) {
    EXPECT_EQ(AuthRules::initialCountry("RU", "en-US"), "Russian Federation");
    EXPECT_EQ(AuthRules::initialCountry("", "ru-RU"), "Russian Federation");
    EXPECT_EQ(AuthRules::initialCountry("", "ru"), "Russian Federation");
    EXPECT_EQ(AuthRules::initialCountry("", "en-US"), "");
    EXPECT_EQ(AuthRules::initialCountry("DE", "ru-RU"), "Germany");
    EXPECT_EQ(AuthRules::initialCountry("ZZ", "ru"), "");
}

TEST(AuthRulesTest, StartAddressEncodesTheAuthorisationAddressAndTheCountryAsQueryValues) {
    // The redirect address inside is already percent-encoded, so encoding the whole again turns
    // its "%3A" into "%253A". One decoding must then restore exactly this string.
    const std::string authorize =
        "https://site.example/oauth/authorize?client_id=c&redirect_uri=https%3A%2F%2Fsite.example"
        "%2Fcb&state=s&code_challenge=x";
    const std::string start = AuthRules::registrationStartAddress("https://site.example", authorize,
                                                                  "Cote D'Ivoire", "eu");
    const std::string prefix = "https://site.example/auth/success?embed=1&register=1&oauth_url=";
    ASSERT_EQ(start.rfind(prefix, 0), 0u) << start;
    const std::string tail = start.substr(prefix.size());
    // The first match is the real separator, because an "&" inside the encoded address cannot
    // appear in raw form.
    const auto country = tail.find("&country=");
    ASSERT_NE(country, std::string::npos);
    EXPECT_EQ(tail.substr(country), "&country=Cote%20D%27Ivoire");
    const std::string encoded = tail.substr(0, country);
    // A raw "&" or "=" here would split the value, and the parameters after it would be read as
    // belonging to the outer address.
    EXPECT_EQ(encoded.find_first_of(":/?&="), std::string::npos) << encoded;
    EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(encoded)).toStdString(),
              authorize);

    // Letters, digits and "-", ".", "_", "~" stay as they are; comma, space and brackets are
    // encoded.
    EXPECT_EQ(AuthRules::percentEncode("Congo, Democratic Republic"),
              "Congo%2C%20Democratic%20Republic");
    EXPECT_EQ(AuthRules::percentEncode("Guinea-Bissau (A.b_c~)"), "Guinea-Bissau%20%28A.b_c~%29");
    // Encoding works on UTF-8 bytes, so the single letter "ç" becomes the two groups %C3%A7.
    EXPECT_EQ(AuthRules::percentEncode("Curaçao"), "Cura%C3%A7ao");
    // The "ru" profile and an empty country send no country.
    EXPECT_EQ(AuthRules::registrationStartAddress("https://s", "a", "Germany", "ru"),
              "https://s/auth/success?embed=1&register=1&oauth_url=a");
    EXPECT_EQ(AuthRules::registrationStartAddress("https://s", "a", "", "eu"),
              "https://s/auth/success?embed=1&register=1&oauth_url=a");
}

// Builds two catalogue sites, one usable and one without a client, to test the choice of site for
// a country and the profile of a site.
TEST(AuthRulesTest, RegistrationSiteAndProfile) {
    data::CatalogSite kz;
    kz.id = "kz";
    kz.profile = "ru";
    // Lower case, while the other site uses "DE". Kazakhstan must still find it.
    kz.countries = std::vector<std::string>{"kz"};
    kz.paymenterBase = "https://kz.example";
    // The "macos" entry is what makes this site count as having a desktop client.
    kz.oauth = std::map<std::string, data::CatalogOAuthClient>{
        {"macos",
         {"3e8a1f60-2c4b-4d9e-8f17-6b5c0a9d2e41", "https://kz.example/oauth/app-callback"}}};
    // A site serving the country but without a desktop client is passed over.
    data::CatalogSite de;
    de.id = "de";
    de.countries = std::vector<std::string>{"DE"};
    const data::SitesCatalog catalog{"1", {de, kz}};

    EXPECT_EQ(AuthRules::registrationSite("Kazakhstan", catalog), "kz");
    // Russia gets "ru" although this catalogue has no such site.
    EXPECT_EQ(AuthRules::registrationSite("Russian Federation", catalog), "ru");
    EXPECT_EQ(AuthRules::registrationSite("Germany", catalog), "eu");
    // With no catalogue, or no usable site for the country, registration falls back to "eu".
    EXPECT_EQ(AuthRules::registrationSite("Kazakhstan", {}), "eu");
    EXPECT_EQ(AuthRules::registrationSite("", catalog), "eu");

    EXPECT_EQ(AuthRules::siteProfile("ru", std::nullopt), "ru");
    // The ids "eu" and "ru" fix their own profile: the entry passed here says "ru" and is ignored.
    // Other ids take the profile from their entry, or "eu" if there is none.
    EXPECT_EQ(AuthRules::siteProfile("eu", kz), "eu");
    EXPECT_EQ(AuthRules::siteProfile("kz", kz), "ru");
    EXPECT_EQ(AuthRules::siteProfile("de", de), "eu");
    EXPECT_EQ(AuthRules::siteProfile("xx", std::nullopt), "eu");
}

TEST(AuthCountryPickerTest, RussianNamesSortedAndFoundByEitherName) {
    nimbra::test::ensureApp();
    AuthCountryPicker picker("ru", QStringLiteral("China"));
    // A reference to the picker's live list, so the positions below have to be read before
    // setQuery() changes it.
    const auto& all = picker.filtered();
    ASSERT_EQ(all.size(), 248u);
    // Searched by value, which stays English while the display name is Russian.
    const auto china = std::find_if(all.begin(), all.end(),
                                    [](const auto& entry) { return entry.value == "China"; });
    ASSERT_NE(china, all.end());
    EXPECT_EQ(china->display, "Китай");
    // Cyrillic collation: "Австралия" comes before "Китай", whatever the English order says.
    const auto australia = std::find_if(
        all.begin(), all.end(), [](const auto& entry) { return entry.value == "Australia"; });
    EXPECT_LT(australia - all.begin(), china - all.begin());
    EXPECT_EQ(picker.data(picker.index(picker.selectedRow()), AuthCountryPicker::ValueRole),
              QStringLiteral("China"));

    // Part of either name is enough, and case is ignored: "герм" finds the capitalised Russian
    // name.
    for (const QString& query : {QStringLiteral("Germ"), QStringLiteral("герм")}) {
        picker.setQuery(query);
        ASSERT_EQ(picker.rowCount(), 1) << query.toStdString();
        EXPECT_EQ(picker.filtered().front().value, "Germany");
    }
    // China is still the selection, but the filter hides it, so there is no row to report.
    EXPECT_EQ(picker.selectedRow(), -1);

    QString chosen;
    QObject::connect(&picker, &AuthCountryPicker::chosen,
                     [&](const QString& value) { chosen = value; });
    // The argument is a row of the filtered list, so 0 means Germany here and not the first
    // country of all.
    picker.choose(0);
    EXPECT_EQ(chosen, QStringLiteral("Germany"));
    EXPECT_EQ(picker.selectedRow(), 0);
    EXPECT_TRUE(picker.data(picker.index(0), AuthCountryPicker::SelectedRole).toBool());
    // An empty query brings the full list back.
    picker.setQuery({});
    EXPECT_EQ(picker.rowCount(), 248);
}

}  // namespace
}  // namespace nimbra::app
