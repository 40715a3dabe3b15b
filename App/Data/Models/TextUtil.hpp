#pragma once

#include <string>
#include <string_view>

namespace nimbra::data {

// The text without white space (spaces, tabs, line breaks) at either end.
std::string_view trimmed(std::string_view text);
std::string asciiUpper(std::string_view text);
std::string asciiLower(std::string_view text);

}  // namespace nimbra::data
