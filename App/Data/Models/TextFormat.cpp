/*
 * Fills printf-style templates without handing the template itself to printf. formatText walks the
 * string once; for each placeholder parseSpec splits it into parts, kindOf decides which argument
 * type it needs, and render checks the argument and prints numbers through a format rebuilt from
 * the parts. A failure in one of these steps discards the whole result, not just that placeholder.
 * formatLocalized builds on this by trying the translation first and English second, so its
 * callers get a text in either case.
 */
#include "App/Data/Models/TextFormat.hpp"

#include <locale.h>
#include <clocale>
#include <cstdio>

namespace nimbra::data {

namespace {

enum class Kind { text, integer, real };

struct Spec {
    std::optional<std::size_t> position;  // 1-based
    std::string flags;
    std::string width;
    // Empty differs from absent: "%.f" has an empty precision, which printf reads as zero
    // decimals, while "%f" has none and prints six.
    std::optional<std::string> precision;
    std::string length;
    char conversion = 0;
};

constexpr std::size_t kMaxNumberField = 99;

// Takes the run of digits at i and moves i past it; with no digit there, the result is empty and i
// stays.
std::string_view digitsAt(std::string_view format, std::size_t& i) {
    const std::size_t start = i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        ++i;
    }
    return format.substr(start, i - start);
}

// The length test comes first, so the sum stays tiny however long the input. An empty string
// counts as 0 and passes, which lets an absent width through; "007" fails for its three digits.
bool smallNumber(std::string_view digits) {
    if (digits.size() > 2) {
        return false;
    }
    std::size_t value = 0;
    for (const char c : digits) {
        value = value * 10 + std::size_t(c - '0');
    }
    return value <= kMaxNumberField;
}

// Parses the placeholder after a "%" at i; advances i past it.
std::optional<Spec> parseSpec(std::string_view format, std::size_t& i) {
    Spec spec;
    // Leading digits may be a position or a width, so they are read with a probe and i moves on
    // only when "$" follows. In "%2$d" the 2 is a position; in "%12d" i stays put and 12 is read
    // again below as the width.
    std::size_t probe = i;
    const auto position = digitsAt(format, probe);
    if (!position.empty() && probe < format.size() && format[probe] == '$') {
        // Three digits at most keep std::stoul in range, and refusing a leading zero makes the
        // position at least 1, so formatText can subtract 1 without wrapping round.
        if (position.size() > 3 || position.front() == '0') {
            return std::nullopt;
        }
        spec.position = std::stoul(std::string(position));
        i = probe + 1;
    }
    while (i < format.size() &&
           std::string_view("-+ 0#").find(format[i]) != std::string_view::npos) {
        if (spec.flags.size() >= 5) {
            return std::nullopt;
        }
        spec.flags += format[i++];
    }
    spec.width = digitsAt(format, i);
    if (i < format.size() && format[i] == '.') {
        ++i;
        spec.precision = std::string(digitsAt(format, i));
    }
    if (!smallNumber(spec.width) || (spec.precision && !smallNumber(*spec.precision))) {
        return std::nullopt;
    }
    // Longer lengths must come before their own prefixes: if "l" were tried before "ll", "%lld"
    // would leave the second "l" as the conversion and be refused.
    for (const std::string_view length : {"hh", "h", "ll", "l", "q", "z", "j", "t"}) {
        if (format.substr(i).starts_with(length)) {
            spec.length = length;
            i += length.size();
            break;
        }
    }
    // A template that ends in the middle of a placeholder, such as "50%", stops here.
    if (i >= format.size()) {
        return std::nullopt;
    }
    spec.conversion = format[i++];
    return spec;
}

std::optional<Kind> kindOf(const Spec& spec) {
    switch (spec.conversion) {
        case '@':
        case 's':
            // render returns text unchanged, so a width or flag would have no effect; the template
            // is refused instead.
            if (!spec.flags.empty() || !spec.width.empty() || spec.precision ||
                !spec.length.empty()) {
                return std::nullopt;
            }
            return Kind::text;
        case 'd':
        case 'i':
        case 'u':
            return Kind::integer;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            if (!spec.length.empty() && spec.length != "l") {
                return std::nullopt;
            }
            return Kind::real;
        default:
            return std::nullopt;
    }
}

// printf with a format built here from checked parts, in the C locale whatever the process's.
template <class T>
std::string printNumber(const std::string& cFormat, T value) {
    // Made on the first call and kept for the life of the process. uselocale switches the calling
    // thread alone, so other threads keep their locale, and the previous one is put back below.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(cLocale);
    std::string out;
    // The first call measures and the second writes. The extra byte holds the terminating zero and
    // is cut off afterwards.
    const int size = std::snprintf(nullptr, 0, cFormat.c_str(), value);
    if (size > 0) {
        out.resize(std::size_t(size) + 1);
        std::snprintf(out.data(), out.size(), cFormat.c_str(), value);
        out.resize(std::size_t(size));
    }
    uselocale(previous);
    return out;
}

std::optional<std::string> render(const Spec& spec, Kind kind, const FormatArgument& argument) {
    std::string cFormat = "%" + spec.flags + spec.width;
    if (spec.precision) {
        cFormat += "." + *spec.precision;
    }
    switch (kind) {
        case Kind::text:
            if (const auto* text = std::get_if<std::string>(&argument)) {
                return *text;
            }
            return std::nullopt;
        case Kind::integer:
            if (const auto* number = std::get_if<std::int64_t>(&argument)) {
                // The template's length and conversion are replaced to suit the 64-bit argument:
                // "%5hd" prints through "%5lld", and "%u" with -1 gives "-1".
                return printNumber(cFormat + "lld", static_cast<long long>(*number));
            }
            return std::nullopt;
        case Kind::real:
            if (const auto* number = std::get_if<double>(&argument)) {
                return printNumber(cFormat + spec.conversion, *number);
            }
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> formatText(std::string_view format,
                                      const std::vector<FormatArgument>& arguments) {
    std::string out;
    std::vector<bool> used(arguments.size(), false);
    std::size_t next = 0;
    bool positional = false;
    bool sequential = false;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        // Handled before parsing, so "%%" uses up no argument and does not count as a sequential
        // placeholder.
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        const auto spec = parseSpec(format, i);
        if (!spec) {
            return std::nullopt;
        }
        const auto kind = kindOf(*spec);
        if (!kind) {
            return std::nullopt;
        }
        std::size_t index = 0;
        if (spec->position) {
            positional = true;
            index = *spec->position - 1;
        } else {
            sequential = true;
            index = next++;
        }
        // Both flags last for the whole template, so "%1$@ %d" fails at its second placeholder.
        if (positional && sequential) {
            return std::nullopt;
        }
        if (index >= arguments.size()) {
            return std::nullopt;
        }
        const auto piece = render(*spec, *kind, arguments[index]);
        if (!piece) {
            return std::nullopt;
        }
        used[index] = true;
        out += *piece;
    }
    // Positional placeholders may repeat an argument but must not skip one. A translation that
    // lost a value therefore fails here, and formatLocalized moves on to English.
    for (const bool u : used) {
        if (!u) {
            return std::nullopt;
        }
    }
    return out;
}

std::string formatLocalized(std::string_view localized, std::string_view english,
                            const std::vector<FormatArgument>& arguments) {
    if (auto text = formatText(localized, arguments)) {
        return std::move(*text);
    }
    if (auto text = formatText(english, arguments)) {
        return std::move(*text);
    }
    return std::string(english);
}

}  // namespace nimbra::data
