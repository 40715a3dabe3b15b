#pragma once

#include <string>
#include <string_view>

namespace nimbra::data {

// Trimming is text::trim (Shared/Text.hpp).
std::string asciiUpper(std::string_view text);
std::string asciiLower(std::string_view text);
// Each word's first letter in upper case and the rest in lower case ("hysteria2" gives
// "Hysteria2"); words are split at white space, bytes outside ASCII are kept as they are.
std::string capitalizedWords(std::string_view text);

}  // namespace nimbra::data
