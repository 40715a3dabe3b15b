/*
 * Compiles ICU patterns once and runs them through matchers that belong to the calling thread. The
 * constructor gives each expression a slot number, and every thread keeps a vector of matchers
 * indexed by that number. Both replaceAll() here and the header's rewrite() get their matcher from
 * matcher(), which creates it on first use and resets it to the new text. ICU failures come back
 * as null, nullopt or an empty string, not as exceptions.
 */
#include "Shared/Base/IcuRegex.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include <unicode/utypes.h>

namespace nimbra::shared {

namespace {

// Only ever counts up, so two expressions cannot share a slot; a pattern that fails to compile
// uses one up too.
std::atomic<std::size_t> nextSlot{0};

// Matchers carry per-match state, so every thread keeps its own, one per expression.
thread_local std::vector<std::unique_ptr<icu::RegexMatcher>> threadMatchers;

}  // namespace

IcuRegex::IcuRegex(std::string_view pattern, std::uint32_t flags)
    : source_(pattern), slot_(nextSlot.fetch_add(1)) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(toUnicode(pattern), flags, where, status));
    if (U_FAILURE(status) || !compiled) {
        error_ = std::string(u_errorName(status)) + " at offset " + std::to_string(where.offset);
        // pattern_ stays null here, which is what ok() and matcher() test.
        return;
    }
    pattern_ = std::move(compiled);
}

icu::RegexMatcher* IcuRegex::matcher(const icu::UnicodeString& text) const {
    if (!pattern_) {
        return nullptr;
    }
    // A thread may meet slot 5 before slots 0 to 4; growing to 6 entries leaves the others null
    // until they are needed.
    if (threadMatchers.size() <= slot_) {
        threadMatchers.resize(slot_ + 1);
    }
    std::unique_ptr<icu::RegexMatcher>& m = threadMatchers[slot_];
    if (!m) {
        UErrorCode status = U_ZERO_ERROR;
        m.reset(pattern_->matcher(status));
        if (U_FAILURE(status)) {
            m.reset();
            return nullptr;
        }
    }
    // ICU keeps a reference to the text instead of copying it, and the reset drops the previous
    // match's position.
    m->reset(text);
    return m.get();
}

std::optional<icu::UnicodeString> IcuRegex::replaceAll(
    const icu::UnicodeString& text, const icu::UnicodeString& replacement) const {
    icu::RegexMatcher* m = matcher(text);
    if (m == nullptr) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = m->replaceAll(replacement, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return out;
}

icu::UnicodeString toUnicode(std::string_view utf8) {
    // One ICU string holds at most INT32_MAX units; longer input is cut rather than misread.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), length));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString group(icu::RegexMatcher& m, int n) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = m.group(n, status);
    if (U_FAILURE(status)) {
        return {};
    }
    return text;
}

}  // namespace nimbra::shared
