// The built-in English and Russian tables against the keys the application uses.
//
// Keys come from two places:
// - tests/fixtures/text-keys.txt: every key the interface needs, including those the code builds
//   at run time ("err_" + a code, "log_ev_" + a journal kind, the traffic notices);
// - a scan of the sources under App/, Shared/ and tools/ for literal keys (lower-case words
//   joined by "_"), taken from: the arguments of qText, string, plural, fallbackString
//   and format calls (ternaries included); the two leading literals of a text(mbKey, gbKey, …)
//   call; the arguments after the first of derive(id, key); the right-hand side of an assignment
//   to a variable named key, textKey or titleKey. Key stems ending in "_" are not key-shaped and
//   are left to the list.

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/Data/Models/TextFormat.hpp"
#include "Shared/Qt/PropertyList.hpp"

namespace nimbra::data {
namespace {

namespace fs = std::filesystem;

const fs::path sourceRoot{NIMBRA_SOURCE_DIR};

// Reads bytes without newline conversion. A file that cannot be opened yields an empty string,
// which for the tables then shows up as a failed parse or missing keys.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Language {
    Json strings;
    Json plurals;
};

// Loads one language's two tables. A table that fails to parse is reported and replaced by an
// empty object, so the tests continue and list the missing keys instead of reading an empty
// optional.
Language load(const std::string& code) {
    const fs::path dir = sourceRoot / "App/Resources/Localization" / (code + ".lproj");
    const auto strings = plist::parse(readAll(dir / "Localizable.strings"));
    const auto plurals = plist::parse(readAll(dir / "Localizable.stringsdict"));
    EXPECT_TRUE(strings && strings->is_object()) << code << " strings";
    EXPECT_TRUE(plurals && plurals->is_object()) << code << " stringsdict";
    return {strings.value_or(Json::object()), plurals.value_or(Json::object())};
}

const Language& english() {
    // Parsed once, on first use, and kept for the whole run. A load failure is therefore reported
    // in whichever test asks first, and pointers into the tables stay valid.
    static const Language language = load("en");
    return language;
}

const Language& russian() {
    static const Language language = load("ru");
    return language;
}

// Accepts lower-case words and digits joined by single underscores, starting with a letter.
// "err_no_servers" passes; "daemon" has no underscore, "notif_traffic_out_" ends in one, and
// "a__b" has two in a row.
bool isKeyShaped(std::string_view text) {
    const auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (text.empty() || text.front() < 'a' || text.front() > 'z' || text.back() == '_') {
        return false;
    }
    bool joined = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            // The first character is known to be a letter, so an underscore has an index of at
            // least 1 and the look back stays inside the text.
            if (text[i - 1] == '_') return false;
            joined = true;
        } else if (!word(text[i])) {
            return false;
        }
    }
    return joined;
}

std::vector<std::string> keyLiterals(std::string_view code) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] != '"') continue;
        std::size_t end = i + 1;
        // Stops at a line end as well, so a stray quote cannot swallow the following lines.
        while (end < code.size() && code[end] != '"' && code[end] != '\n') {
            // Steps over a backslash together with the character after it, so an escaped quote
            // does not end the literal. This can carry the index past the end, which the next
            // check catches.
            end += code[end] == '\\' ? 2 : 1;
        }
        if (end >= code.size()) break;
        const std::string_view literal = code.substr(i + 1, end - i - 1);
        if (isKeyShaped(literal)) out.emplace_back(literal);
        // Jumps to the closing quote, and the loop then steps past it. Otherwise that quote would
        // be taken as the start of another literal.
        i = end;
    }
    return out;
}

bool identifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text between the parenthesis at `open` and its partner.
std::string_view arguments(std::string_view code, std::size_t open) {
    // The parenthesis at `open` raises the depth to 1, and the one that brings it back to 0 is its
    // partner. For "f(a(b), c)" with `open` at 1 the result is "a(b), c".
    int depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        if (code[i] == '(') ++depth;
        if (code[i] == ')' && --depth == 0) return code.substr(open + 1, i - open - 1);
    }
    // Without a partner, everything after the opening parenthesis is returned.
    return code.substr(open + 1);
}

// Where `name` stands as a whole identifier in `code`.
std::vector<std::size_t> occurrences(std::string_view code, std::string_view name) {
    std::vector<std::size_t> out;
    for (auto at = code.find(name); at != std::string_view::npos; at = code.find(name, at + 1)) {
        const std::size_t after = at + name.size();
        // Both neighbours must be outside an identifier, or be the edge of the text. "string" is
        // thus found in "l10n.string(" but not in "substring(" or "stringstream".
        if ((at == 0 || !identifierChar(code[at - 1])) &&
            (after == code.size() || !identifierChar(code[after]))) {
            out.push_back(at);
        }
    }
    return out;
}

// Collects keys in two passes, first from the arguments of known calls and then from assignments
// to known variables. The set merges keys that are found twice.
std::set<std::string> keysInCode(std::string_view code) {
    std::set<std::string> keys;
    const auto take = [&](std::string_view part) {
        for (auto& key : keyLiterals(part)) keys.insert(std::move(key));
    };
    for (const std::string_view call :
         {"qText", "string", "plural", "fallbackString", "format", "text", "derive"}) {
        for (const std::size_t at : occurrences(code, call)) {
            const std::size_t open = at + call.size();
            // The parenthesis must follow the name directly, so a declaration such as "std::string
            // stem" is not read as a call.
            if (open >= code.size() || code[open] != '(') continue;
            std::string_view args = arguments(code, open);
            if (call == "derive") {
                const auto comma = args.find(',');
                // The first argument can look like a key without being one, as "no_sub" does in
                // derive("no_sub", "notif_no_sub").
                if (comma != std::string_view::npos) take(args.substr(comma + 1));
            } else if (call == "text") {
                // Only the megabyte/gigabyte pair: text(reply, "member") reads JSON.
                const auto literals = keyLiterals(args);
                const auto second = args.find(',');
                // Both of the first two arguments must begin with a quote. In
                // text("plan_perk_traffic_term", "plan_perk_traffic_term_gb", {limitMb}) the first
                // visible character and the one after the first comma are quotes, so both keys are
                // taken. text(reply, "daemon_version") fails already because it has a single
                // literal.
                if (literals.size() >= 2 && args.find_first_not_of(" \n") == args.find('"') &&
                    second != std::string_view::npos &&
                    args.find_first_not_of(" \n", second + 1) == args.find('"', second)) {
                    keys.insert(literals[0]);
                    keys.insert(literals[1]);
                }
            } else {
                take(args);
            }
        }
    }
    for (const std::string_view variable : {"key", "textKey", "titleKey"}) {
        for (const std::size_t at : occurrences(code, variable)) {
            const auto eq = code.find_first_not_of(' ', at + variable.size());
            // Only a lone "=" counts as an assignment; a comparison such as key ==
            // "selected_server" is passed over.
            if (eq == std::string_view::npos || code[eq] != '=' || code[eq + 1] == '=') continue;
            // Reads up to the semicolon, so both branches of a conditional expression are
            // collected. With no semicolon, the slice runs to the end of the code.
            take(code.substr(eq, code.find(';', eq) - eq));
        }
    }
    return keys;
}

std::map<std::string, std::string> keysUsedBySources() {
    std::map<std::string, std::string> found;  // key → the first file naming it
    for (const char* top : {"App", "Shared", "tools"}) {
        for (const auto& entry : fs::recursive_directory_iterator(sourceRoot / top)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() ||
                (extension != ".cpp" && extension != ".hpp" && extension != ".qml")) {
                continue;
            }
            for (const auto& key : keysInCode(readAll(entry.path()))) {
                // emplace keeps the entry already present. Directory order is unspecified, so the
                // file named in a failure can differ between machines.
                found.emplace(key, fs::relative(entry.path(), sourceRoot).string());
            }
        }
    }
    return found;
}

std::vector<std::string> listedKeys() {
    std::ifstream in(fs::path(NIMBRA_FIXTURES_DIR) / "text-keys.txt");
    std::vector<std::string> keys;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines starting with "#" are not keys.
        if (!line.empty() && line.front() != '#') keys.push_back(line);
    }
    return keys;
}

bool has(const Language& language, const std::string& key) {
    // A key counts as present in either table, since texts that depend on a number live in the
    // plural one.
    return language.strings.contains(key) || language.plurals.contains(key);
}

// The plural variable of an entry ("%#@n@" names "n").
const Json* pluralVariable(const Json& entry) {
    if (!entry.is_object()) return nullptr;
    // For "%#@n@" the marker starts at 0 and the closing "@" is at 4, so the name is the one
    // character at 3. A missing marker makes `start` npos and the search for `end` meaningless,
    // which is why both are tested before the name is cut out.
    const std::string format = entry.value("NSStringLocalizedFormatKey", "");
    const auto start = format.find("%#@");
    const auto end = format.find('@', start + 3);
    if (start == std::string::npos || end == std::string::npos) return nullptr;
    const auto variable = entry.find(format.substr(start + 3, end - start - 3));
    // The pointer refers into the given entry and is valid only as long as that entry lives.
    return variable != entry.end() && variable->is_object() ? &*variable : nullptr;
}

// The argument list the English text asks for: each placeholder's slot with a value of its kind.
std::vector<FormatArgument> argumentsFor(std::string_view text) {
    // The map sorts by slot and stores a repeated slot once. "%2$@ %1$d" puts "x" in slot 2 and 3
    // in slot 1, and the result is the list 3, "x".
    std::map<int, FormatArgument> bySlot;
    int next = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        std::size_t j = i + 1;
        // "%%" prints a percent sign and takes no argument, so both characters are skipped.
        if (j < text.size() && text[j] == '%') {
            i = j;
            continue;
        }
        int slot = 0;
        std::size_t k = j;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
        // Digits name a slot only when "$" follows. In "%5d" they are a width: `j` stays in front
        // of them, the placeholder takes the next free slot, and the loop below skips the 5.
        if (k > j && k < text.size() && text[k] == '$') {
            slot = std::stoi(std::string(text.substr(j, k - j)));
            j = k + 1;
        } else {
            slot = next++;
        }
        // Skips flags, width, precision and length letters to reach the conversion. In "%.1f" it
        // passes "." and "1" and stops at "f".
        while (j < text.size() &&
               std::string_view("-+ 0#.123456789hlqzjt").find(text[j]) != std::string_view::npos) {
            ++j;
        }
        // The text ends inside a placeholder, so there is no conversion to supply an argument for.
        if (j >= text.size()) break;
        const char conversion = text[j];
        if (conversion == '@' || conversion == 's') {
            bySlot[slot] = std::string("x");
        } else if (std::string_view("diu").find(conversion) != std::string_view::npos) {
            bySlot[slot] = std::int64_t{3};
        } else {
            // Any conversion that is neither text nor a signed or unsigned integer listed above
            // gets a floating-point value.
            bySlot[slot] = 2.5;
        }
        i = j;
    }
    std::vector<FormatArgument> out;
    for (const auto& [slot, value] : bySlot) out.push_back(value);
    return out;
}

// Asks ICU which plural categories a language has, instead of keeping a list here. English gives
// "one" and "other"; Russian adds "few" and "many".
std::vector<std::string> pluralCategories(const char* language) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(language), status));
    // The caller owns the enumeration, hence the unique_ptr. If the rules could not be created it
    // stays null, the loop is skipped, and the status check below reports the failure.
    std::unique_ptr<icu::StringEnumeration> keywords(rules ? rules->getKeywords(status) : nullptr);
    std::vector<std::string> out;
    while (U_SUCCESS(status) && keywords) {
        const char* keyword = keywords->next(nullptr, status);
        // A null keyword marks the end of the enumeration and is not an error.
        if (!keyword) break;
        out.emplace_back(keyword);
    }
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
}

TEST(TextTables, TheScanFindsKeysAtEachKindOfUse) {
    // The sample mixes uses that must be found with look-alikes that must not: a JSON member name,
    // the id given to derive, a variable whose name merely ends in "Key", a stem ending in "_",
    // and a comparison.
    const auto keys = keysInCode(R"(
        showToast(Kind::Error, qText(texts_, "err_no_servers"));
        return l10n.string(term ? "gate_traffic_title_term" : "gate_traffic_title");
        return format(l10n, "footer_devices_of", {count, limit});
        return text("plan_perk_traffic_term", "plan_perk_traffic_term_gb", {limitMb});
        const auto version = text(reply, "daemon_version");
        derive("no_sub", "notif_no_sub");
        textKey = held ? "notif_vpn_blocked_unpaid_text" : "notif_vpn_off_unpaid_text";
        static constexpr std::string_view storeKey = "notif_log";
        const std::string stem = "notif_traffic_out_";
        if (key == "selected_server") return;
    )");
    EXPECT_EQ(keys,
              (std::set<std::string>{
                  "err_no_servers", "gate_traffic_title_term", "gate_traffic_title",
                  "footer_devices_of", "plan_perk_traffic_term", "plan_perk_traffic_term_gb",
                  "notif_no_sub", "notif_vpn_blocked_unpaid_text", "notif_vpn_off_unpaid_text"}));
}

TEST(TextTables, EveryKeyTheCodeUsesExistsInEnglishAndRussian) {
    const auto used = keysUsedBySources();
    // An empty scan would let the loop below pass without checking anything, so a minimum number
    // of keys is required.
    EXPECT_GT(used.size(), 30u) << "the scan no longer finds the code's keys";
    for (const auto& [key, file] : used) {
        EXPECT_TRUE(has(english(), key)) << key << " (" << file << ") has no English text";
        EXPECT_TRUE(has(russian(), key)) << key << " (" << file << ") has no Russian text";
    }
}

TEST(TextTables, EveryListedKeyExistsInEnglishAndRussian) {
    const auto keys = listedKeys();
    // listedKeys returns an empty list when the file cannot be read, and the loop would then pass
    // unnoticed.
    ASSERT_FALSE(keys.empty());
    for (const auto& key : keys) {
        EXPECT_TRUE(has(english(), key)) << key << " has no English text";
        EXPECT_TRUE(has(russian(), key)) << key << " has no Russian text";
    }
}

TEST(TextTables, BothLanguagesHaveTheSameKeysAndEveryTextIsFilled) {
    // Each pair is walked in both directions, because a loop over one table finds only the keys
    // that the other lacks.
    for (const auto& [table, other] : {std::pair{&english().strings, &russian().strings},
                                       std::pair{&russian().strings, &english().strings},
                                       std::pair{&english().plurals, &russian().plurals},
                                       std::pair{&russian().plurals, &english().plurals}}) {
        for (const auto& [key, value] : table->items()) {
            EXPECT_TRUE(other->contains(key)) << key << " is in one language only";
            // Plural entries are objects and have no text of their own at this level; the last
            // test checks their forms.
            if (value.is_string()) {
                EXPECT_FALSE(value.get<std::string>().empty()) << key;
            }
        }
    }
}

TEST(TextTables, PlaceholdersAgreeBetweenTheLanguages) {
    for (const auto& [key, value] : english().strings.items()) {
        ASSERT_TRUE(value.is_string()) << key;
        const std::string text = value.get<std::string>();
        // The English text defines the arguments. It must accept them itself before they are used
        // to judge the Russian text, so a failure of the first check points to the English
        // template or to argumentsFor.
        const auto arguments = argumentsFor(text);
        EXPECT_TRUE(formatText(text, arguments)) << key << ": " << text;
        const auto ru = russian().strings.find(key);
        // A key absent from Russian is already reported by the test on equal keys. Skipping it
        // here avoids reading through the end iterator.
        if (ru == russian().strings.end() || !ru->is_string()) continue;
        // The formatter refuses a missing, unused or differently typed argument.
        EXPECT_TRUE(formatText(ru->get<std::string>(), arguments))
            << key << ": \"" << ru->get<std::string>() << "\" does not take the arguments of \""
            << text << "\"";
    }
}

TEST(TextTables, PluralEntriesHaveTheCategoriesOfTheirLanguage) {
    for (const auto& [language, code] :
         {std::pair{&english(), "en"}, std::pair{&russian(), "ru"}}) {
        const auto categories = pluralCategories(code);
        ASSERT_FALSE(categories.empty()) << code;
        for (const auto& [key, entry] : language->plurals.items()) {
            SCOPED_TRACE(std::string(code) + " " + key);
            const Json* variable = pluralVariable(entry);
            // This has to be an ASSERT, because the pointer is dereferenced right after it.
            ASSERT_NE(variable, nullptr) << "not a plural entry";
            EXPECT_EQ(variable->value("NSStringFormatSpecTypeKey", ""), "NSStringPluralRuleType");
            for (const auto& category : categories) {
                ASSERT_TRUE(variable->contains(category)) << "no \"" << category << "\" form";
                const auto& form = (*variable)[category];
                ASSERT_TRUE(form.is_string());
                // Each form receives one integer and must use it. A form that spells out the
                // number and has no placeholder is refused, as is one that expects text.
                EXPECT_TRUE(formatText(form.get<std::string>(), {std::int64_t{5}}))
                    << category << ": " << form;
            }
        }
    }
    // Russian needs more than English: the check must not pass on "one"/"other" alone.
    EXPECT_EQ(pluralCategories("ru").size(), 4u);
}

}  // namespace
}  // namespace nimbra::data
