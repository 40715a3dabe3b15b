/*
 * Turns nlohmann::json values into typed values and back, with one shared rule for numbers. The
 * single-value decoders throw DecodeError, and each enclosing container calls within() on the way
 * out, so the final path reads from the outermost key inwards. normalisedNumber() decides whether
 * a number counts as an integer or a double, and the integer, id, any-JSON and encoding code all
 * go through it. Text from outside enters through parseJson(), which checks the nesting depth
 * first because decoding, comparing and printing recurse once per level.
 */
#include "Shared/Base/JsonCoding.hpp"

#include <locale.h>
#include <array>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>

namespace nimbra::data {

namespace {

// Held unsigned so that it compares with uint64 values without a signed conversion.
constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

DecodeError typeMismatch(std::string description) {
    return DecodeError(DecodeError::Kind::typeMismatch, std::move(description));
}

DecodeError corrupted(std::string description) {
    return DecodeError(DecodeError::Kind::dataCorrupted, std::move(description));
}

// JSON booleans are a separate type in nlohmann, so true and false are not numbers here.
bool isNumber(const Json& value) {
    return value.is_number_integer() || value.is_number_unsigned() || value.is_number_float();
}

// The number as the platform decoder reads it: an integer when it is one (or a whole double in
// range), else a double. Unsigned values beyond the signed range only fit the double path.
std::optional<Json> normalisedNumber(const Json& value) {
    // This test has to come first: is_number_integer() is also true for unsigned values, and
    // reading 2^63 through the signed branch below would turn it negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= kInt64Max) {
            return Json(static_cast<std::int64_t>(u));
        }
        return Json(static_cast<double>(u));
    }
    if (value.is_number_integer()) {
        return Json(value.get<std::int64_t>());
    }
    const double d = value.get<double>();
    // Infinity and nan have no JSON form, so the caller gets nothing and picks its own error.
    if (!std::isfinite(d)) {
        return std::nullopt;
    }
    // 3.0 becomes the integer 3, while 3.5 and 1e300 stay doubles.
    if (auto whole = wholeInt64(d)) {
        return Json(*whole);
    }
    return Json(d);
}

std::string decimal(std::int64_t value) {
    return std::to_string(value);
}

}  // namespace

// The base class is initialised before the members, so what() is built from description and path
// while both are still intact; only afterwards are they moved into the fields.
DecodeError::DecodeError(Kind kind, std::string description, std::string path)
    : std::runtime_error(path.empty() ? description : path + ": " + description),
      kind_(kind),
      description_(std::move(description)),
      path_(std::move(path)) {}

// Builds the path from the inside out. "name" within "[2]" gives "[2].name", and that within
// "servers" gives "servers[2].name": a dot goes before a key but not before an index.
DecodeError DecodeError::within(std::string_view component) const {
    std::string path(component);
    if (!path_.empty()) {
        if (path_.front() != '[') {
            path += '.';
        }
        path += path_;
    }
    return DecodeError(kind_, description_, std::move(path));
}

namespace detail {

// The pointer refers into `object` and is good only while that value lives unchanged. A missing
// key and a non-object both give nullptr; a member that is present but null gives a pointer to the
// null, so callers can tell the two apart.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

// The key is already the error's path, so callers raise this outside any within(key) step;
// otherwise the key would show up twice.
void throwMissing(std::string_view key) {
    throw DecodeError(DecodeError::Kind::keyNotFound, "no value for the key", std::string(key));
}

void throwNull(std::string_view key) {
    throw DecodeError(DecodeError::Kind::valueNotFound, "expected a value, found null",
                      std::string(key));
}

}  // namespace detail

// Returns the argument itself, not a copy, so the result lives only as long as `json` does.
const Json& expectObject(const Json& json) {
    if (json.is_null()) {
        throw DecodeError(DecodeError::Kind::valueNotFound, "expected an object, found null");
    }
    if (!json.is_object()) {
        throw typeMismatch("expected an object");
    }
    return json;
}

std::string decodeText(const Json& value) {
    if (!value.is_string()) {
        throw typeMismatch("expected text");
    }
    return value.get<std::string>();
}

bool decodeBool(const Json& value) {
    if (!value.is_boolean()) {
        throw typeMismatch("expected a boolean");
    }
    return value.get<bool>();
}

// A value of the wrong JSON type is a typeMismatch; a number that is no 64-bit integer is
// dataCorrupted. So 5.0 reads as 5, while 5.5 and 2^63 are both refused as corrupted.
std::int64_t decodeInt64(const Json& value) {
    if (!isNumber(value)) {
        throw typeMismatch("expected an integer");
    }
    const auto number = normalisedNumber(value);
    if (!number || !number->is_number_integer()) {
        throw corrupted("number does not fit a 64-bit integer");
    }
    return number->get<std::int64_t>();
}

// Reads the value directly, without normalising, so integers of any size are accepted; those
// beyond 2^53 may be rounded to the nearest double.
double decodeDouble(const Json& value) {
    if (!isNumber(value)) {
        throw typeMismatch("expected a number");
    }
    const double d = value.get<double>();
    if (!std::isfinite(d)) {
        throw corrupted("not a finite number");
    }
    return d;
}

// A value that is not text fails in decodeText() as typeMismatch; text that is not Base64 fails
// here as dataCorrupted.
std::string decodeBase64(const Json& value) {
    auto bytes = base64Decode(decodeText(value));
    if (!bytes) {
        throw corrupted("not valid Base64 data");
    }
    return std::move(*bytes);
}

namespace {
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' is not in the alphabet and gives -1 as well, which is how base64Decode() refuses padding
// anywhere but at the end.
int base64Digit(char c) {
    const auto pos = kBase64Alphabet.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}
}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Each byte passes through uint8_t first; a signed char such as 0xFF would otherwise widen
        // to all ones and overwrite its neighbours' bits.
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                       (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                       std::uint32_t(std::uint8_t(bytes[i + 2]));
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    // One or two bytes may remain. The single byte "M" (0x4D) gives n = 0x4D0000, digits 19 and
    // 16, and so "TQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) {
            n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        }
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Strict: the length must be a multiple of four, and whitespace or any other foreign character
// refuses the whole text. Empty text decodes to an empty string, not to nullopt.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // Looks at the last two characters only. In "====" the first two signs are therefore not
    // padding, and base64Digit() refuses them.
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<int, 4> d{};
        for (std::size_t k = 0; k < 4; ++k) {
            // Padding positions count as zero bits: with padding 1 that is k = 3, with padding 2
            // it is k = 2 and 3. With no padding the bound is 4, which k does not reach.
            const bool pad = last && k >= 4 - padding;
            d[k] = pad ? 0 : base64Digit(text[i + k]);
            if (d[k] < 0) {
                return std::nullopt;
            }
        }
        const auto n = (std::uint32_t(d[0]) << 18) | (std::uint32_t(d[1]) << 12) |
                       (std::uint32_t(d[2]) << 6) | std::uint32_t(d[3]);
        out += char((n >> 16) & 0xFF);
        // The last group yields 3 minus `padding` bytes, so "TQ==" gives back just "M" and not two
        // extra zero bytes.
        if (!(last && padding == 2)) {
            out += char((n >> 8) & 0xFF);
        }
        if (!(last && padding >= 1)) {
            out += char(n & 0xFF);
        }
    }
    return out;
}

// INT64_MAX has no exact double and would round up to 2^63, hence the exclusive upper bound. The
// range check must precede the cast, since converting an out-of-range double is undefined
// behaviour; nan fails both comparisons and gives nothing.
std::optional<std::int64_t> wholeInt64(double value) {
    // Bounds: the double just below -2^63 (exclusive) and 2^63 (exclusive).
    if (value > -9223372036854777856.0 && value < 9223372036854775808.0 &&
        std::trunc(value) == value) {
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

// Whole values go through the integer form, so 5.0 prints as "5" and -0.0 as "0".
std::string numberText(double value) {
    if (auto whole = wholeInt64(value)) {
        return decimal(*whole);
    }
    std::array<char, 64> buffer{};
    // Beyond the 64-bit range the platform's shortest form is the exponent form (2^64 gives
    // 1.8446744073709552e+19, not its twenty digits); below it, whichever form is shorter.
    const auto result = std::abs(value) >= 9223372036854775808.0
                            ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::scientific)
                            : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    // std::to_chars writes no terminating zero; the text ends at result.ptr.
    return std::string(buffer.data(), result.ptr);
}

std::optional<double> parseDoubleText(std::string_view text) {
    // strtod skips leading white space by itself, so " 12" has to be refused before the call.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        return std::nullopt;
    }
    // Created once and kept for the whole program. Under the process locale the decimal sign could
    // be a comma, and "12.5" would then stop at the dot.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    // Anything left over refuses the text: "12abc" stops after two characters, and an embedded
    // zero byte stops the scan short of size(). "1e999" overflows to infinity and fails the second
    // test.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// ---- lenient readers -------------------------------------------------------------------------

namespace {

// The lenient id steps on one present, non-null value.
std::optional<std::string> idText(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (!isNumber(value)) {
        return std::nullopt;
    }
    const auto number = normalisedNumber(value);
    if (!number) {
        return std::nullopt;
    }
    // The number 42 and the number 42.0 both give the id "42"; 12.5 gives "12.5".
    if (number->is_number_integer()) {
        return decimal(number->get<std::int64_t>());
    }
    return numberText(number->get<double>());
}

// A JSON number and a text holding one are treated alike, so 12.5 and "12.5" give the same result;
// null and booleans give nothing.
std::optional<double> lenientNumber(const Json& value) {
    if (isNumber(value)) {
        const double d = value.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (value.is_string()) {
        return parseDoubleText(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

}  // namespace

std::string lenientID(const Json& object, std::string_view key) {
    const Json* value = detail::member(object, key);
    if (value == nullptr) {
        detail::throwMissing(key);
    }
    if (value->is_null()) {
        detail::throwNull(key);
    }
    if (auto text = idText(*value)) {
        return std::move(*text);
    }
    // idText() gives up on a number only when it is not finite, so this check separates a bad
    // number from a wrong type.
    if (isNumber(*value)) {
        throw corrupted("not a finite number").within(key);
    }
    throw typeMismatch("expected text or a number").within(key);
}

// A null member needs no test of its own: it is neither text nor a number, so idText() returns
// nothing for it.
std::optional<std::string> lenientIDIfPresent(const Json& object, std::string_view key) {
    const Json* value = detail::member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return idText(*value);
}

std::optional<std::vector<std::string>> lenientIDArray(const Json& object, std::string_view key) {
    const Json* value = detail::member(object, key);
    if (value == nullptr || !value->is_array()) {
        return std::nullopt;
    }
    // The whole list is tried as texts, then the whole list as integers. [1, 2.0] gives "1" and
    // "2", a mixed ["a", 1] fails both ways and is absent, and an empty list succeeds here as an
    // empty vector.
    try {
        return decodeValue<std::vector<std::string>>(*value);
    } catch (const DecodeError&) {
    }
    try {
        std::vector<std::string> out;
        for (const std::int64_t number : decodeValue<std::vector<std::int64_t>>(*value)) {
            out.push_back(decimal(number));
        }
        return out;
    } catch (const DecodeError&) {
    }
    return std::nullopt;
}

// A missing key, a null and an unreadable text all end in the same throw, so callers cannot tell
// them apart by kind.
double lenientDouble(const Json& object, std::string_view key) {
    const Json* value = detail::member(object, key);
    if (value != nullptr) {
        if (auto number = lenientNumber(*value)) {
            return *number;
        }
    }
    throw DecodeError(DecodeError::Kind::dataCorrupted, "not a number", std::string(key));
}

std::optional<double> lenientDoubleIfPresent(const Json& object, std::string_view key) {
    const Json* value = detail::member(object, key);
    return value == nullptr ? std::nullopt : lenientNumber(*value);
}

// ---- any-JSON values -------------------------------------------------------------------------

JSONAny JSONAny::decode(const Json& json) {
    // Rebuilds containers member by member so that numbers at every depth are normalised; null,
    // booleans and texts are copied as they are.
    switch (json.type()) {
        case Json::value_t::object: {
            Json out = Json::object();
            for (auto it = json.begin(); it != json.end(); ++it) {
                try {
                    out[it.key()] = decode(it.value()).unwrapped;
                } catch (const DecodeError& error) {
                    // Every level adds its own key or index while the error travels outwards, so a
                    // bad element 0 under "a" is reported at "a[0]".
                    throw error.within(it.key());
                }
            }
            return JSONAny{std::move(out)};
        }
        case Json::value_t::array: {
            Json out = Json::array();
            for (std::size_t i = 0; i < json.size(); ++i) {
                try {
                    out.push_back(decode(json[i]).unwrapped);
                } catch (const DecodeError& error) {
                    throw error.within("[" + std::to_string(i) + "]");
                }
            }
            return JSONAny{std::move(out)};
        }
        case Json::value_t::null:
        case Json::value_t::boolean:
        case Json::value_t::string:
            return JSONAny{json};
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            if (auto number = normalisedNumber(json)) {
                return JSONAny{std::move(*number)};
            }
            // A non-finite number leaves the switch and meets the same error as the types JSON
            // text cannot hold, such as binary.
            break;
        default:
            break;
    }
    throw corrupted("Unsupported JSON value");
}

namespace {

// Writes numbers as JSONAnyEncodable does and any other unknown value as null, in place: copying
// each level on the way down would copy every value once per level above it.
void normaliseForEncoding(Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::boolean:
        case Json::value_t::string:
            return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            if (auto number = normalisedNumber(value)) {
                value = std::move(*number);
                return;
            }
            // Here a non-finite number is an error, unlike the unknown types below, which are
            // quietly written as null.
            throw EncodeError("a non-finite number cannot be encoded");
        case Json::value_t::array:
        case Json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                normaliseForEncoding(it.value());
            }
            return;
        default:
            value = nullptr;
            return;
    }
}

}  // namespace

// Works on a copy, because the normalising happens in place and `value` must stay as it was.
Json JSONAnyEncodable::encode() const {
    Json out = value;
    normaliseForEncoding(out);
    return out;
}

// Scans the text once for nesting depth before parsing it. Both refusals, too deep and not JSON,
// give a discarded value, which callers must test with is_discarded() before use.
Json parseJson(std::string_view text) {
    // Brackets inside strings do not count; the parser judges everything else.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so \" does not end the string, while the
            // quote after an escaped backslash does.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Level 256 still passes; the opening bracket of level 257 stops the scan before the
            // parser sees the text.
            if (++depth > maxJsonDepth) return Json(Json::value_t::discarded);
        } else if (c == ']' || c == '}') {
            // May go below zero on a stray closing bracket; that does no harm, as the parser
            // rejects the text at that bracket.
            --depth;
        }
    }
    return Json::parse(text, nullptr, false);
}

std::string compactText(const Json& value) {
    // The default error handler would throw on invalid UTF-8; `replace` writes the replacement
    // character instead. An indent of -1 keeps everything on one line.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Whether keeping `json` as JSONAny would print differently (a whole float becomes an integer, an
// integer past int64 a double); throws what JSONAny throws. Lets the common case skip the copy.
bool printsDifferentlyAsAny(const Json& json) {
    switch (json.type()) {
        case Json::value_t::object: {
            bool differs = false;
            for (auto it = json.begin(); it != json.end(); ++it) {
                try {
                    // The recursive call stands left of || on purpose: with `differs` first, a
                    // difference already found would skip the remaining members, and an
                    // unsupported value among them would go unreported.
                    differs = printsDifferentlyAsAny(it.value()) || differs;
                } catch (const DecodeError& error) {
                    throw error.within(it.key());
                }
            }
            return differs;
        }
        case Json::value_t::array: {
            bool differs = false;
            for (std::size_t i = 0; i < json.size(); ++i) {
                try {
                    differs = printsDifferentlyAsAny(json[i]) || differs;
                } catch (const DecodeError& error) {
                    throw error.within("[" + std::to_string(i) + "]");
                }
            }
            return differs;
        }
        case Json::value_t::null:
        case Json::value_t::boolean:
        case Json::value_t::string:
        case Json::value_t::number_integer:
            return false;
        case Json::value_t::number_unsigned:
            // Up to INT64_MAX the signed and unsigned forms print the same digits; above it the
            // value would become a double and print in another form.
            return json.get<std::uint64_t>() > kInt64Max;
        case Json::value_t::number_float: {
            const auto number = normalisedNumber(json);
            if (!number) {
                break;
            }
            // A whole float prints as 5.0 but its integer form as 5, so only floats that normalise
            // to an integer differ.
            return number->is_number_integer();
        }
        default:
            break;
    }
    throw corrupted("Unsupported JSON value");
}

}  // namespace

// Equal values should be kept as equal text, so 5.0 and 5 are both stored as "5". The normalised
// copy is built only when the check finds a difference.
RawJSON RawJSON::decode(const Json& json) {
    if (!printsDifferentlyAsAny(json)) {
        return RawJSON{compactText(json)};
    }
    return RawJSON{compactText(JSONAny::decode(json).unwrapped)};
}

// `data` is a plain public field and may hold any bytes, so it is parsed afresh on each call, and
// a parse failure gives nothing.
std::optional<Json> RawJSON::parsed() const {
    Json value = parseJson(data);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

Json RawJSON::encode() const {
    auto value = parsed();
    if (!value) {
        return nullptr;
    }
    // The text need not have come from decode(), so its numbers are normalised again before they
    // are written.
    normaliseForEncoding(*value);
    return std::move(*value);
}

}  // namespace nimbra::data
