#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbra::data {

// The name of a region by its two-letter code (upper case) in a language ("en", "ru",
// "zh-Hans", ...), from the locale data; absent when the locale data does not know the code.
std::optional<std::string> regionName(std::string_view code, std::string_view language);

}  // namespace nimbra::data
