#pragma once

// The one rule for a top-up amount, for the amount the user types and for the number the top-up
// sends.

#include <optional>
#include <string_view>

namespace nimbra::billing::TopupAmount {

// Amounts at or above this are refused: no top-up is that large, and a number this size still
// prints exactly in the request.
inline constexpr double maximum = 1'000'000;

// The amount a typed text stands for: plain decimal digits with at most two after the point
// ("," counts as "."), blanks of every kind and tabs around it ignored but not line breaks;
// above 0 and below the maximum. None for anything else ("1e3", "0x10", "inf", "12.345",
// "1,000.50", "-5", "").
std::optional<double> parse(std::string_view text);

// Whether a number could come from parse(): finite, at least a cent, below the maximum, whole
// cents.
bool accepts(double amount);

}  // namespace nimbra::billing::TopupAmount
