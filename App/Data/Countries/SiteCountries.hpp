#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::data {

// The account site knows countries only by its own 248 English names. These lookups map them to
// region codes and to names in the interface language; the site always gets its own name back.
// The tables are built once, on first use, from any thread, and never change afterwards.
class SiteCountries {
public:
    // One row of the country picker: the site's name and the name shown for it.
    struct Entry {
        std::string value;
        std::string display;
        bool operator==(const Entry&) const = default;
    };

    // The site's names exactly as it spells them, in its order.
    static const std::vector<std::string>& all();
    // Site name -> upper-case region code, for the names some region of the locale data reaches
    // (the first region wins).
    static const std::map<std::string, std::string, std::less<>>& codeByValue();

    // Region code -> site name for the regions whose English name in the locale data does not
    // reduce to the site's name; asked before the locale data.
    static const std::map<std::string, std::string, std::less<>>& regionExceptions();

    // The site name of a region code (any case), or none when the site lists no such region.
    static std::optional<std::string> valueForRegionCode(std::string_view regionCode);
    // The name to show for a site name in an interface language (Localization::code(): "ru",
    // "pt-BR", "zh-Hans"); the site name itself when no region or no localized name is known.
    static std::string displayName(std::string_view name, std::string_view languageCode);
    // Every site name with its display name, in the language's collation order (case and
    // accents ignored); equal names keep the site's order.
    static std::vector<Entry> pickerEntries(std::string_view languageCode);
};

}  // namespace nimbra::data
