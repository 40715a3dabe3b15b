#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Shared/Base/JsonCoding.hpp"

// XML property lists: the string tables of the built-in languages and of language packs.
namespace nimbra::data::plist {

// The value of a whole document: dict → object, array → array, string → string, integer →
// integer, real → number, true/false → boolean, date and data → their text. Absent for anything
// malformed, for a document that declares entities or refers to one (nothing from outside the text
// is ever read), and for nesting deeper than `maxDepth`.
std::optional<Json> parse(std::string_view xml);

// A whole UTF-8 document with the usual declaration and document type: object → dict (keys in
// the object's order), string, integer, number → real, boolean, array; null → empty string.
// Characters XML cannot carry are written as U+FFFD.
std::string write(const Json& value);

inline constexpr int maxDepth = 32;

}  // namespace nimbra::data::plist
