#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nimbra::data {

using FormatArgument = std::variant<std::string, std::int64_t, double>;

// Fills a template with platform-style placeholders from typed arguments. Outside text (a
// translation, a server text) is never handed to printf: every placeholder is checked here.
//
// Placeholders: "%%"; text "%@" (also "%s"); integers "%d", "%i", "%u" with "h", "hh", "l", "ll",
// "q", "z", "j", "t" lengths ("%ld", "%lld"); doubles "%f", "%F", "%e", "%E", "%g", "%G"
// (also "%lf"). Numbers take the flags "-+ 0#", a width and a precision (each at most 99);
// every placeholder may be positional ("%1$@", "%2$.1f").
//
// Absent when the template does not fit the arguments: an unknown or unfinished placeholder,
// a placeholder whose argument is missing or of another type, an argument no placeholder uses,
// or positional and sequential placeholders mixed. Numbers use "." as decimal separator.
std::optional<std::string> formatText(std::string_view format,
                                      const std::vector<FormatArgument>& arguments);

// The localized template filled; else the English template filled; else the English template as
// it stands.
std::string formatLocalized(std::string_view localized, std::string_view english,
                            const std::vector<FormatArgument>& arguments);

}  // namespace nimbra::data
