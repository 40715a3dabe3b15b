#pragma once

#include <string_view>

namespace nimbra::daemon {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isUtf8(std::string_view text);

}  // namespace nimbra::daemon
