/*
 * Translates between region codes, the account site's own country names and the names shown to the
 * user. A code goes through fixed exceptions first; otherwise its English name and the site's
 * names are reduced to a spelling-neutral key, and equal keys are a match. Running that lookup
 * over ICU's region list gives the reverse table, which displayName() uses to find the region it
 * names in the wanted language. pickerEntries() does so for the whole list and sorts the result.
 * The shared tables are function-local statics, so each is built by the first call that needs it.
 */
#include "App/Data/Countries/SiteCountries.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include "App/Data/Models/RegionNames.hpp"

namespace nimbra::data {

namespace {

// The site's own spelling, odd cases included ("Palestine, State of", "Sudan" before "South
// Sudan"): these strings go back to the site unchanged.
const char* const siteCountryNames[] = {
    "Afghanistan",
    "Aland Islands",
    "Albania",
    "Algeria",
    "American Samoa",
    "Andorra",
    "Angola",
    "Anguilla",
    "Antarctica",
    "Antigua And Barbuda",
    "Argentina",
    "Armenia",
    "Aruba",
    "Australia",
    "Austria",
    "Azerbaijan",
    "Bahamas",
    "Bahrain",
    "Bangladesh",
    "Barbados",
    "Belarus",
    "Belgium",
    "Belize",
    "Benin",
    "Bermuda",
    "Bhutan",
    "Bolivia",
    "Bosnia And Herzegovina",
    "Botswana",
    "Brazil",
    "British Indian Ocean Territory",
    "Brunei Darussalam",
    "Bulgaria",
    "Burkina Faso",
    "Burundi",
    "Cambodia",
    "Cameroon",
    "Canada",
    "Canary Islands",
    "Cape Verde",
    "Cayman Islands",
    "Central African Republic",
    "Chad",
    "Chile",
    "China",
    "Christmas Island",
    "Cocos (Keeling) Islands",
    "Colombia",
    "Comoros",
    "Congo",
    "Congo, Democratic Republic",
    "Cook Islands",
    "Costa Rica",
    "Cote D'Ivoire",
    "Croatia",
    "Cuba",
    "Curacao",
    "Cyprus",
    "Czech Republic",
    "Denmark",
    "Djibouti",
    "Dominica",
    "Dominican Republic",
    "Ecuador",
    "Egypt",
    "El Salvador",
    "Equatorial Guinea",
    "Eritrea",
    "Estonia",
    "Ethiopia",
    "Falkland Islands (Malvinas)",
    "Faroe Islands",
    "Fiji",
    "Finland",
    "France",
    "French Guiana",
    "French Polynesia",
    "French Southern Territories",
    "Gabon",
    "Gambia",
    "Georgia",
    "Germany",
    "Ghana",
    "Gibraltar",
    "Greece",
    "Greenland",
    "Grenada",
    "Guadeloupe",
    "Guam",
    "Guatemala",
    "Guernsey",
    "Guinea",
    "Guinea-Bissau",
    "Guyana",
    "Haiti",
    "Heard Island & Mcdonald Islands",
    "Holy See (Vatican City State)",
    "Honduras",
    "Hong Kong",
    "Hungary",
    "Iceland",
    "India",
    "Indonesia",
    "Iran, Islamic Republic Of",
    "Iraq",
    "Ireland",
    "Isle Of Man",
    "Israel",
    "Italy",
    "Jamaica",
    "Japan",
    "Jersey",
    "Jordan",
    "Kazakhstan",
    "Kenya",
    "Kiribati",
    "Korea",
    "Kosovo",
    "Kuwait",
    "Kyrgyzstan",
    "Lao People's Democratic Republic",
    "Latvia",
    "Lebanon",
    "Lesotho",
    "Liberia",
    "Libyan Arab Jamahiriya",
    "Liechtenstein",
    "Lithuania",
    "Luxembourg",
    "Macao",
    "Macedonia",
    "Madagascar",
    "Malawi",
    "Malaysia",
    "Maldives",
    "Mali",
    "Malta",
    "Marshall Islands",
    "Martinique",
    "Mauritania",
    "Mauritius",
    "Mayotte",
    "Mexico",
    "Micronesia, Federated States Of",
    "Moldova",
    "Monaco",
    "Mongolia",
    "Montenegro",
    "Montserrat",
    "Morocco",
    "Mozambique",
    "Myanmar",
    "Namibia",
    "Nauru",
    "Nepal",
    "Netherlands",
    "Netherlands Antilles",
    "New Caledonia",
    "New Zealand",
    "Nicaragua",
    "Niger",
    "Nigeria",
    "Niue",
    "Norfolk Island",
    "Northern Mariana Islands",
    "Norway",
    "Oman",
    "Pakistan",
    "Palau",
    "Palestine, State of",
    "Panama",
    "Papua New Guinea",
    "Paraguay",
    "Peru",
    "Philippines",
    "Pitcairn",
    "Poland",
    "Portugal",
    "Puerto Rico",
    "Qatar",
    "Reunion",
    "Romania",
    "Russian Federation",
    "Rwanda",
    "Saint Barthelemy",
    "Saint Helena",
    "Saint Kitts And Nevis",
    "Saint Lucia",
    "Saint Martin",
    "Saint Pierre And Miquelon",
    "Saint Vincent And Grenadines",
    "Samoa",
    "San Marino",
    "Sao Tome And Principe",
    "Saudi Arabia",
    "Senegal",
    "Serbia",
    "Seychelles",
    "Sierra Leone",
    "Singapore",
    "Slovakia",
    "Slovenia",
    "Solomon Islands",
    "Somalia",
    "South Africa",
    "South Georgia And Sandwich Isl.",
    "Spain",
    "Sri Lanka",
    "Sudan",
    "South Sudan",
    "Suriname",
    "Svalbard And Jan Mayen",
    "Swaziland",
    "Sweden",
    "Switzerland",
    "Syrian Arab Republic",
    "Taiwan",
    "Tajikistan",
    "Tanzania",
    "Thailand",
    "Timor-Leste",
    "Togo",
    "Tokelau",
    "Tonga",
    "Trinidad And Tobago",
    "Tunisia",
    "Turkey",
    "Turkmenistan",
    "Turks And Caicos Islands",
    "Tuvalu",
    "Uganda",
    "Ukraine",
    "United Arab Emirates",
    "United Kingdom",
    "United States",
    "United States Outlying Islands",
    "Uruguay",
    "Uzbekistan",
    "Vanuatu",
    "Venezuela",
    "Viet Nam",
    "Virgin Islands, British",
    "Virgin Islands, U.S.",
    "Wallis And Futuna",
    "Western Sahara",
    "Yemen",
    "Zambia",
    "Zimbabwe",
};

// Regions whose English name may not reduce to the key of the site's name: "Czechia" gives
// "czechia" but the site's "Czech Republic" gives "czechrepublic", and "South Korea" gives
// "southkorea" against "korea". Keys must be upper case, because valueForRegionCode() raises the
// code before it looks here. Each value must repeat an entry of siteCountryNames letter for
// letter, or the lookup answers none for that region.
const std::map<std::string, std::string, std::less<>>& siteRegionExceptions() {
    static const std::map<std::string, std::string, std::less<>> table{
        {"BN", "Brunei Darussalam"},
        {"CN", "China"},
        {"IO", "British Indian Ocean Territory"},
        {"PN", "Pitcairn"},
        {"FK", "Falkland Islands (Malvinas)"},
        {"HM", "Heard Island & Mcdonald Islands"},
        {"GS", "South Georgia And Sandwich Isl."},
        {"UM", "United States Outlying Islands"},
        {"CD", "Congo, Democratic Republic"},
        {"CG", "Congo"},
        {"CV", "Cape Verde"},
        {"CZ", "Czech Republic"},
        {"FM", "Micronesia, Federated States Of"},
        {"IR", "Iran, Islamic Republic Of"},
        {"KR", "Korea"},
        {"LA", "Lao People's Democratic Republic"},
        {"LY", "Libyan Arab Jamahiriya"},
        {"MK", "Macedonia"},
        {"MM", "Myanmar"},
        {"PS", "Palestine, State of"},
        {"SY", "Syrian Arab Republic"},
        {"SZ", "Swaziland"},
        {"TL", "Timor-Leste"},
        {"TR", "Turkey"},
        {"VA", "Holy See (Vatican City State)"},
        {"VG", "Virgin Islands, British"},
        {"VI", "Virgin Islands, U.S."},
    };
    return table;
}

// Names to show instead of the locale data's, by region and interface language code.
const std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>&
siteDisplayOverrides() {
    // The outer key is a region code and the inner one a language code, both matched exactly, so
    // "pt-BR" and "pt-PT" need an entry each. A language absent from a region's row falls through
    // to regionName() in displayName().
    static const std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>
        table{
            {"CN",
             {
                 {"ru", "Китай"},    {"en", "China"}, {"zh-Hans", "中国"}, {"de", "China"},
                 {"fr", "Chine"},    {"es", "China"}, {"it", "Cina"},      {"pt-BR", "China"},
                 {"pt-PT", "China"}, {"nl", "China"}, {"pl", "Chiny"},     {"uk", "Китай"},
                 {"tr", "Çin"},      {"cs", "Čína"},  {"sk", "Čína"},      {"hu", "Kína"},
                 {"ro", "China"},    {"el", "Κίνα"},  {"da", "Kina"},      {"nb", "Kina"},
                 {"sv", "Kina"},     {"fi", "Kiina"}, {"id", "Tiongkok"},  {"vi", "Trung Quốc"},
                 {"th", "จีน"},       {"ja", "中国"},  {"ko", "중국"},      {"he", "סין"},
                 {"ar", "الصين"},    {"hi", "चीन"},
             }},
        };
    return table;
}

// The matching key of a country name: case and accents folded, "&" read as "and", split at
// everything that is not a letter or digit, the filler words dropped, "St" read as "Saint".
// "St. Kitts & Nevis" and "Saint Kitts And Nevis" both give "saintkittsnevis".
std::string siteCountryKey(std::string_view text) {
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    folded.foldCase();
    UErrorCode status = U_ZERO_ERROR;
    // A precomposed letter such as "å" is a single letter to the category test below. Decomposed,
    // it becomes "a" and a combining ring, and the ring can be dropped alone: "Åland Islands" ends
    // as "alandislands", the key of the site's "Aland Islands".
    const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status) && decompose != nullptr) {
        folded = decompose->normalize(folded, status);
    }

    std::vector<icu::UnicodeString> pieces(1);
    for (int32_t i = 0; i < folded.length();) {
        // Reads a whole code point and steps over its one or two UTF-16 units, so a surrogate pair
        // is never split. The step comes before the tests because the accent branch continues the
        // loop at once.
        const UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        const auto category = U_GET_GC_MASK(c);
        if ((category & U_GC_MN_MASK) != 0) {
            continue;  // an accent, dropped with the diacritics
        }
        // "&" becomes " and ", a piece of its own that is dropped below: a separator.
        if ((category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
            pieces.back().append(c);
        } else if (!pieces.back().isEmpty()) {
            // A new piece starts only after a filled one, so a run of separators counts as one
            // break: in "st. kitts" the dot closes "st" and the space after it does nothing. A
            // separator at the end leaves an empty last piece, which is skipped below.
            pieces.emplace_back();
        }
    }

    std::string key;
    for (const auto& piece : pieces) {
        std::string utf8;
        piece.toUTF8String(utf8);
        // Fillers are compared as whole pieces, so "Andorra" and "Netherlands" keep the "and" and
        // "the" inside them. "Isle Of Man" becomes "isleman".
        if (utf8.empty() || utf8 == "and" || utf8 == "the" || utf8 == "of") {
            continue;
        }
        // Also a whole-piece test: "st" inside "Estonia" is left alone, while "St. Lucia" and
        // "Saint Lucia" both give "saintlucia".
        key += utf8 == "st" ? "saint" : utf8;
    }
    return key;
}

// Finds a site name by its reduced form; the value keeps the site's spelling, since the key cannot
// be turned back into it. Should two site names ever reduce to the same key, the later one in the
// list would replace the earlier, so a new name needs a key of its own.
const std::map<std::string, std::string, std::less<>>& siteValuesByKey() {
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> byKey;
        for (const auto& name : SiteCountries::all()) {
            byKey.insert_or_assign(siteCountryKey(name), name);
        }
        return byKey;
    }();
    return table;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& SiteCountries::regionExceptions() {
    return siteRegionExceptions();
}

const std::vector<std::string>& SiteCountries::all() {
    static const std::vector<std::string> names(std::begin(siteCountryNames),
                                                std::end(siteCountryNames));
    return names;
}

// Built by asking valueForRegionCode() about each region ICU lists, so the two directions cannot
// disagree on a name. That function and the tables it uses must not call back into codeByValue():
// re-entering a static while it is being initialised is undefined behaviour.
const std::map<std::string, std::string, std::less<>>& SiteCountries::codeByValue() {
    static const auto table = [] {
        std::map<std::string, std::string, std::less<>> byValue;
        // ICU's array has no length; a null pointer marks its end.
        for (const char* const* code = uloc_getISOCountries(); *code != nullptr; ++code) {
            const std::string_view region(*code);
            // The former Netherlands Antilles: the site's name stays without a region.
            if (region == "AN") {
                continue;
            }
            if (auto name = valueForRegionCode(region)) {
                // emplace leaves an existing entry alone, which is what makes the first region win
                // when two lead to the same site name.
                byValue.emplace(std::move(*name), std::string(region));
            }
        }
        return byValue;
    }();
    return table;
}

// Tries the sources from the most specific to the most general: the fixed answers, then the
// English name by key. An empty code, a code without an English name and a name the site does not
// list all end as none.
std::optional<std::string> SiteCountries::valueForRegionCode(std::string_view regionCode) {
    if (regionCode.empty()) {
        return std::nullopt;
    }
    std::string code(regionCode);
    // Raises ASCII letters only and independently of the process locale, so "it" becomes "IT"
    // under Turkish settings too. Other bytes pass unchanged and then simply match no region.
    std::transform(code.begin(), code.end(), code.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    // "Russia" reduces to "russia" and the site's name to "russianfederation", so the key lookup
    // could not join them. The answer is given here and not in regionExceptions(), so code that
    // reads only that table does not see this region.
    if (code == "RU") {
        return "Russian Federation";
    }
    const auto& exceptions = siteRegionExceptions();
    if (const auto found = exceptions.find(code); found != exceptions.end()) {
        const auto& names = all();
        // An exception counts only while the site's list still holds its value. Removing a name
        // from the list therefore turns its region into none instead of returning a name that
        // all() no longer has.
        if (std::find(names.begin(), names.end(), found->second) == names.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    // English is fixed here whatever the interface language, because the site's names are English
    // and the keys are comparable only within one language.
    const auto english = regionName(code, "en-US");
    if (!english) {
        return std::nullopt;
    }
    const auto& byKey = siteValuesByKey();
    if (const auto found = byKey.find(siteCountryKey(*english)); found != byKey.end()) {
        return found->second;
    }
    return std::nullopt;
}

// The name must be the site's exact spelling; anything else has no region and comes back
// unchanged, so the result is never empty for a non-empty unknown name. With a region, the
// override for the language goes first, then the locale data, then the site's name again.
std::string SiteCountries::displayName(std::string_view name, std::string_view languageCode) {
    const auto& codes = codeByValue();
    const auto code = codes.find(name);
    if (code == codes.end()) {
        return std::string(name);
    }
    const auto& overrides = siteDisplayOverrides();
    if (const auto region = overrides.find(code->second); region != overrides.end()) {
        if (const auto shown = region->second.find(languageCode); shown != region->second.end()) {
            return shown->second;
        }
    }
    return regionName(code->second, languageCode).value_or(std::string(name));
}

// Display names are worked out once, before sorting, so the comparisons only read finished
// strings. The value half of a row stays the site's name and has no part in the order.
std::vector<SiteCountries::Entry> SiteCountries::pickerEntries(std::string_view languageCode) {
    std::vector<Entry> entries;
    entries.reserve(all().size());
    for (const auto& name : all()) {
        entries.push_back({name, displayName(name, languageCode)});
    }

    UErrorCode status = U_ZERO_ERROR;
    // The tag is parsed before createInstance runs, and both share one status: ICU functions do
    // nothing when handed a failure, so a bad tag is caught by the single check below.
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(
        icu::Locale::forLanguageTag(std::string(languageCode), status), status));
    if (U_FAILURE(status) || !collator) {
        // The status must be cleared first, or the attempt with the root locale would inherit the
        // failure and do nothing.
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !collator) {
        return entries;  // no collation data at all: the site's order
    }
    // Case and accents never order two names, only the letters in the language's own order do.
    collator->setStrength(icu::Collator::PRIMARY);
    // At primary strength names that differ only in case or accents compare as equal, so the sort
    // has to be stable for them to keep the site's order.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        UErrorCode error = U_ZERO_ERROR;
        return collator->compareUTF8(a.display, b.display, error) == UCOL_LESS;
    });
    return entries;
}

}  // namespace nimbra::data
