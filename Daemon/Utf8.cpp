#include "Daemon/Utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace nimbra::daemon {

bool isUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    // 64-bit offsets: the text may be longer than ICU's 32-bit string lengths.
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    for (std::int64_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace nimbra::daemon
