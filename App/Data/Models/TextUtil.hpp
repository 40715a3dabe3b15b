#pragma once

#include <string>
#include <string_view>

namespace nimbra::data {

// Trimming is text::trim (Shared/Text.hpp).
std::string asciiUpper(std::string_view text);
std::string asciiLower(std::string_view text);

}  // namespace nimbra::data
