#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace nimbra::data {

// A billing period length: a JSON integer, or text (or a whole-valued double) that reads as one.
// Text must be an optional sign and decimal digits within the 64-bit range; anything else,
// like a missing key, gives absent.
std::optional<std::int64_t> decodeBillingPeriod(const nlohmann::json& object, std::string_view key);

// Strict integer text: optional "+" or "-", one or more decimal digits, nothing else.
std::optional<std::int64_t> parseIntegerText(std::string_view text);

}  // namespace nimbra::data
