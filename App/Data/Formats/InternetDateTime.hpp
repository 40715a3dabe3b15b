#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace nimbra::data {

// A point in time read from the backend's ISO 8601 text.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// An internet date-time (RFC 3339): "2024-05-01T10:00:00Z", with or without fractional
// seconds, with "Z" or a "+hh:mm"/"-hh:mm" offset. Anything else gives absent.
std::optional<Instant> parseInternetDateTime(std::string_view text);

// The member as an instant; missing, null, not text or unparsable text give absent.
std::optional<Instant> decodeInstant(const nlohmann::json& object, std::string_view key);

}  // namespace nimbra::data
