#pragma once

#include <string>
#include <string_view>

namespace nimbra::data::Digest {

std::string sha256(std::string_view bytes);
std::string hmacSha256(std::string_view key, std::string_view message);
// Two lower-case hexadecimal digits per byte.
std::string hex(std::string_view bytes);

}  // namespace nimbra::data::Digest
