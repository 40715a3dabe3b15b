/*
 * Filters the server's text overrides in two stages and stores its feature switches.
 * RemoteStrings::replace() drops malformed entries and swaps the tables in under a mutex; value()
 * then compares an override with the built-in text, which is known only at that point, and refuses
 * one whose format placeholders do not fit. RemoteFeatures holds no state of its own and reads the
 * settings on each question.
 */
#include "App/Data/RemoteStrings.hpp"

#include <algorithm>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "App/Data/RemoteContent.hpp"

namespace nimbra::data {

namespace {

// Widths, flags and other conversions are deliberately not placeholders: they leave a "%" behind
// and so reject the override.
constexpr std::string_view kPlaceholder = R"(%(?:\d+\$)?(?:@|ld|lld|lu|d|u|f|\.\d+f|s|x|X))";

// Compiled once on first use and then shared; callers make their own matchers. If compiling fails
// this stays null, and hasStrayPercent() then rejects a text holding a "%".
const icu::RegexPattern* placeholderPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kPlaceholder), error, status));
        if (U_FAILURE(status)) compiled.reset();
        return compiled;
    }();
    return pattern.get();
}

}  // namespace

void RemoteStrings::replace(const Json& strings) {
    Tables next;
    if (strings.is_object()) {
        if (const auto it = strings.find("overrides"); it != strings.end() && it->is_object()) {
            for (const auto& [code, table] : it->items()) {
                if (!table.is_object()) continue;
                Table texts;
                for (const auto& [key, text] : table.items()) {
                    if (!text.is_string()) continue;
                    const auto& value = text.get_ref<const std::string&>();
                    if (value.find_first_of("<>") != std::string::npos) continue;
                    texts.emplace(key, value);
                }
                // A table is kept even when none of its texts was usable; value() then finds it
                // under the exact code and does not try the server form.
                next.emplace(code, std::move(texts));
            }
        }
    }
    // Only the swap runs under the lock. `next` was declared earlier, so the old tables are freed
    // after the lock is released.
    std::lock_guard lock(mutex_);
    overrides_.swap(next);
}

std::optional<std::string> RemoteStrings::value(std::string_view key, std::string_view code,
                                                std::string_view builtin) const {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        if (overrides_.empty()) return std::nullopt;
        auto table = overrides_.find(code);
        if (table == overrides_.end()) table = overrides_.find(RemoteContent::serverCode(code));
        if (table == overrides_.end()) return std::nullopt;
        const auto found = table->second.find(key);
        if (found == table->second.end()) return std::nullopt;
        // Copied so that the regex checks below run without the lock.
        text = found->second;
    }
    if (text.empty() || text == builtin) return std::nullopt;
    // Other placeholders would make formatting read its arguments wrongly. Both lists are sorted,
    // so "%2$@ %1$d" may replace "%1$d %2$@", but "%d" may not replace "%1$d".
    if (placeholders(text) != placeholders(builtin)) return std::nullopt;
    if (hasStrayPercent(text)) return std::nullopt;
    return text;
}

bool RemoteStrings::hasStrayPercent(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return false;
    const auto* pattern = placeholderPattern();
    if (pattern == nullptr) return true;
    auto rest = icu::UnicodeString::fromUTF8(text);
    // Escaped signs must go first: "%%d" becomes "d", whereas stripping "%d" first would leave a
    // "%" and reject the text. "50% of %d" still ends with a stray one.
    rest.findAndReplace(u"%%", u"");
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(rest, status));
    if (U_FAILURE(status)) return true;
    const auto stripped = matcher->replaceAll(icu::UnicodeString(), status);
    return U_FAILURE(status) || stripped.indexOf(u'%') >= 0;
}

RemoteStrings::Lookup RemoteStrings::lookup() const {
    return [this](std::string_view key, std::string_view code, std::string_view builtin) {
        return value(key, code, builtin);
    };
}

std::vector<std::string> RemoteStrings::placeholders(std::string_view text) {
    std::vector<std::string> found;
    if (text.find('%') == std::string_view::npos) return found;
    const auto* pattern = placeholderPattern();
    if (pattern == nullptr) return found;
    const auto unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(unicode, status));
    if (U_FAILURE(status)) return found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        std::string match;
        matcher->group(status).toUTF8String(match);
        found.push_back(std::move(match));
    }
    // Sorting makes the comparison ignore order but not number: "%d %d" differs from "%d".
    std::sort(found.begin(), found.end());
    return found;
}

void RemoteFeatures::replace(const std::optional<std::map<std::string, bool>>& switches) {
    // No switches removes the entry, while an empty set is stored as an empty object; isOn() gives
    // the fallback for both.
    if (!switches) {
        settings_.remove(storedKey);
        return;
    }
    settings_.setData(storedKey, Json(*switches).dump());
}

bool RemoteFeatures::isOn(std::string_view key, bool fallback) const {
    const auto bytes = settings_.data(storedKey);
    if (!bytes) return fallback;
    const auto stored = Json::parse(*bytes, nullptr, false);
    if (!stored.is_object()) return fallback;
    // One non-boolean member voids the whole set, so the conversion below meets only booleans.
    for (const auto& [name, value] : stored.items())
        if (!value.is_boolean()) return fallback;
    const auto it = stored.find(key);
    return it == stored.end() ? fallback : it->get<bool>();
}

}  // namespace nimbra::data
