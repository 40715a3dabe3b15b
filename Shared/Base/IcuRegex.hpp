#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace nimbra::shared {

// One ICU regular expression, compiled once and shared by every thread; each thread matches
// through a matcher of its own. Instances are meant to live for the whole program (keep them
// in a table built once and never freed), because threads cache matchers that point at them.
class IcuRegex {
public:
    explicit IcuRegex(std::string_view pattern, std::uint32_t flags = 0);
    IcuRegex(const IcuRegex&) = delete;
    IcuRegex& operator=(const IcuRegex&) = delete;

    bool ok() const { return pattern_ != nullptr; }
    const std::string& source() const { return source_; }
    // ICU's name for the compile error; empty when the pattern compiled.
    const std::string& error() const { return error_; }

    // This thread's matcher, reset to `text`, which must outlive its use. Null when the
    // pattern did not compile.
    icu::RegexMatcher* matcher(const icu::UnicodeString& text) const;

    // Every match replaced by `replacement` ("$n" inserts group n). Nothing when the pattern
    // did not compile or matching failed, so callers can refuse to pass the text on.
    std::optional<icu::UnicodeString> replaceAll(const icu::UnicodeString& text,
                                                 const icu::UnicodeString& replacement) const;

    // Walks the matches from left to right; `decide(matcher)` returns the replacement of the
    // current match, or nothing to keep it. Text between matches is copied. `decide` must not
    // use this same expression: the thread has one matcher per expression.
    template <typename Decide>
    std::optional<icu::UnicodeString> rewrite(const icu::UnicodeString& text,
                                              Decide&& decide) const;

private:
    std::string source_;
    std::string error_;
    std::unique_ptr<icu::RegexPattern> pattern_;
    std::size_t slot_;
};

icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);
// The text of group `n` of the current match, empty when it did not take part.
icu::UnicodeString group(icu::RegexMatcher& m, int n);

template <typename Decide>
std::optional<icu::UnicodeString> IcuRegex::rewrite(const icu::UnicodeString& text,
                                                    Decide&& decide) const {
    icu::RegexMatcher* m = matcher(text);
    if (m == nullptr) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    std::int32_t copied = 0;
    while (m->find(status) && U_SUCCESS(status)) {
        std::optional<icu::UnicodeString> replacement = decide(*m);
        if (!replacement) {
            continue;
        }
        const std::int32_t start = m->start(status);
        const std::int32_t end = m->end(status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        out.append(text, copied, start - copied);
        out.append(*replacement);
        copied = end;
    }
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    out.append(text, copied, text.length() - copied);
    return out;
}

}  // namespace nimbra::shared
