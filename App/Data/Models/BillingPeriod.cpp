/*
 * Reads a whole number that may arrive as a JSON integer or in a text form. The integer reading is
 * tried first, and only when it yields nothing is the value fetched as text and parsed strictly.
 */
#include "App/Data/Models/BillingPeriod.hpp"

#include <charconv>

#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

std::optional<std::int64_t> parseIntegerText(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // std::from_chars accepts a minus but no plus, so the sign is removed here and only a minus is
    // put back: "+30" is parsed as "30".
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Parse with the sign attached so that the most negative value stays in range.
    std::string signedDigits = negative ? "-" : "";
    signedDigits.append(digits);
    std::int64_t value = 0;
    const auto* end = signedDigits.data() + signedDigits.size();
    const auto result = std::from_chars(signedDigits.data(), end, value);
    // All characters are digits by now, so what fails here is a number outside the 64-bit range.
    if (result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> decodeBillingPeriod(const Json& object, std::string_view key) {
    if (auto integer = decodeAbsentWhenMalformed<std::int64_t>(object, key)) {
        return integer;
    }
    if (auto text = lenientIDIfPresent(object, key)) {
        return parseIntegerText(*text);
    }
    return std::nullopt;
}

}  // namespace nimbra::data
