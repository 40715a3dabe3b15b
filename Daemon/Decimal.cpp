/*
 * Formats through std::to_chars into a stack buffer, giving "?" when the text needs more than 64
 * characters.
 */
#include "Daemon/Decimal.hpp"

#include <charconv>

namespace nimbra::daemon {

std::string fixed(double value, int digits) {
    char buf[64];
    auto [end, error] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
    if (error != std::errc()) return "?";
    return std::string(buf, end);
}

}  // namespace nimbra::daemon
