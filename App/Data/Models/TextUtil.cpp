/*
 * Changes letter case one byte at a time. The two ASCII helpers test letter ranges themselves, so
 * the process locale has no effect on them; capitalizedWords uses the cctype calls and carries a
 * word-start flag from byte to byte.
 */
#include "App/Data/Models/TextUtil.hpp"

#include <algorithm>
#include <cctype>

namespace nimbra::data {

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return out;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

std::string capitalizedWords(std::string_view text) {
    std::string out(text);
    bool wordStart = true;
    for (char& c : out) {
        // The cctype functions are undefined for negative values, which a plain char can hold for
        // bytes outside ASCII.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte)) {
            wordStart = true;
            continue;
        }
        // Bytes outside ASCII (parts of other scripts' letters) are left as they are.
        if (byte < 0x80) c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
        // A digit also uses up the word start, so "2FAST" becomes "2fast".
        wordStart = false;
    }
    return out;
}

}  // namespace nimbra::data
