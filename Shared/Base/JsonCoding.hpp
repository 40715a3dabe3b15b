#pragma once

// Field-by-field decoding and encoding of wire records over nlohmann::json.
//
// The helper names follow the presence rules of the record tables:
//   decodeRequired                 missing, null or wrong type fails the record
//   decodeOptional                 missing or null gives absent, wrong type fails
//   decodeAbsentWhenMalformed      any failure gives absent
//   decodeDefault                  missing or null gives the default, wrong type fails
//   decodeDefaultWhenMalformed     any failure gives the default
// Each has a "...With" form taking a value decoder (for enums, Base64 bytes, ...).
// Value types: std::string, bool, std::int64_t, double, std::vector<T>,
// std::map<std::string, T>, JSONAny, RawJSON and any record with a static decode().
//
// A record is written like this:
//
//   struct Profile {
//       std::string email;
//       std::optional<std::string> nickname;
//       std::int64_t visits = 0;
//
//       static Profile decode(const Json& json) {
//           const Json& o = expectObject(json);
//           return Profile{
//               decodeRequired<std::string>(o, "email"),
//               decodeOptional<std::string>(o, "nick_name"),
//               decodeDefaultWhenMalformed<std::int64_t>(o, "visits", 0),
//           };
//       }
//       Json encode() const {                      // only for records that are stored
//           Json out = Json::object();
//           encodeRequired(out, "email", email);
//           encodeOptional(out, "nick_name", nickname);   // omitted when absent
//           encodeRequired(out, "visits", visits);
//           return out;
//       }
//       bool operator==(const Profile&) const = default;
//   };
//
// Lists and nested records decode through the same helpers:
//   decodeRequired<std::vector<ServerEntry>>(o, "servers")   one bad element fails the list
//   decodeLossyList<Badge>(value)                             bad elements are dropped one by one
// Stored values: decodeJsonText<Profile>(bytes) and encodeJsonText(profile) never throw.
//
// A decode-only record may list its keys once, in a field table that drives decode() and
// describe() (see "field tables" below).
//
// Numbers: a boolean is never a number and a number never a boolean; a whole-valued double within
// the 64-bit range reads as an integer; integers beyond that range read only as doubles; nan and
// inf never decode as a number (and cannot be encoded).

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Shared/Base/Text.hpp"

namespace nimbra::data {

using Json = nlohmann::json;

// A record that did not decode. `path` names where: keys joined by ".", list indices as "[n]".
class DecodeError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    DecodeError(Kind kind, std::string description, std::string path = {});

    Kind kind() const noexcept { return kind_; }
    const std::string& description() const noexcept { return description_; }
    const std::string& path() const noexcept { return path_; }

    // The same error seen from the enclosing container (key or "[index]" put in front).
    DecodeError within(std::string_view component) const;

private:
    Kind kind_;
    std::string description_;
    std::string path_;
};

// A value that cannot be written (a non-finite double).
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One decoded JSON value of any shape. Object members and list elements are JSONAny values
// themselves; whole numbers within the 64-bit range are held as integers.
struct JSONAny {
    Json unwrapped;

    static constexpr bool acceptsNull = true;
    static JSONAny decode(const Json& json);
    bool operator==(const JSONAny&) const = default;
};

// Writes a dynamically typed value back: booleans stay booleans, numbers exactly representable
// as 64-bit integers become integers, other numbers doubles, anything else unknown null.
struct JSONAnyEncodable {
    Json value;

    Json encode() const;
};

// One JSON value of any shape kept as its compact UTF-8 text.
struct RawJSON {
    std::string data;

    static constexpr bool acceptsNull = true;
    static RawJSON decode(const Json& json);
    // Bytes that do not parse are written as null.
    Json encode() const;
    // The parsed value, absent when the bytes are not JSON.
    std::optional<Json> parsed() const;
    bool operator==(const RawJSON&) const = default;
};

// ---- single values -------------------------------------------------------------------------

// The object a record's members are read from; null or any other shape fails.
const Json& expectObject(const Json& json);

std::string decodeText(const Json& value);
bool decodeBool(const Json& value);
std::int64_t decodeInt64(const Json& value);
double decodeDouble(const Json& value);
// Base64 text (standard alphabet, padded) to bytes.
std::string decodeBase64(const Json& value);

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

// The integer a double stands for, when it is whole and within the 64-bit range.
std::optional<std::int64_t> wholeInt64(double value);
// Decimal text of a double: integer form for whole values within the 64-bit range, exponent form
// beyond it (1e+20), else the shortest round-trip form (12.5).
std::string numberText(double value);
// The whole text as a number by strtod rules in the C locale (no leading space, nothing left
// over); nan, inf and overflow are refused.
std::optional<double> parseDoubleText(std::string_view text);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class T, class C, class A>
struct IsTextMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
constexpr bool acceptsNull() {
    if constexpr (requires { T::acceptsNull; }) {
        return T::acceptsNull;
    } else {
        return false;
    }
}

const Json* member(const Json& object, std::string_view key);
[[noreturn]] void throwMissing(std::string_view key);
[[noreturn]] void throwNull(std::string_view key);
}  // namespace detail

template <class T>
T decodeValue(const Json& value);

template <class T>
std::vector<T> decodeListWith(const Json& value, T (*element)(const Json&)) {
    if (!value.is_array()) {
        throw DecodeError(DecodeError::Kind::typeMismatch, "expected an array");
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        try {
            out.push_back(element(value[i]));
        } catch (const DecodeError& error) {
            throw error.within("[" + std::to_string(i) + "]");
        }
    }
    return out;
}

template <class T>
T decodeValue(const Json& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return decodeText(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return decodeBool(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return decodeInt64(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return decodeDouble(value);
    } else if constexpr (detail::IsVector<T>::value) {
        return decodeListWith<typename T::value_type>(value, &decodeValue<typename T::value_type>);
    } else if constexpr (detail::IsTextMap<T>::value) {
        if (!value.is_object()) {
            throw DecodeError(DecodeError::Kind::typeMismatch, "expected an object");
        }
        T out;
        for (auto it = value.begin(); it != value.end(); ++it) {
            try {
                out.emplace(it.key(), decodeValue<typename T::mapped_type>(it.value()));
            } catch (const DecodeError& error) {
                throw error.within(it.key());
            }
        }
        return out;
    } else {
        if (value.is_null() && !detail::acceptsNull<T>()) {
            throw DecodeError(DecodeError::Kind::valueNotFound, "expected a value, found null");
        }
        return T::decode(value);
    }
}

// Elements that fail to decode are dropped; a value that is not a list fails.
template <class T, class F>
std::vector<T> decodeLossyListWith(const Json& value, F&& element) {
    if (!value.is_array()) {
        throw DecodeError(DecodeError::Kind::typeMismatch, "expected an array");
    }
    std::vector<T> out;
    for (const Json& item : value) {
        try {
            out.push_back(element(item));
        } catch (const DecodeError&) {
        } catch (const Json::exception&) {
        }
    }
    return out;
}

template <class T>
std::vector<T> decodeLossyList(const Json& value) {
    return decodeLossyListWith<T>(value, [](const Json& item) { return decodeValue<T>(item); });
}

// ---- keyed members, by presence rule ---------------------------------------------------------

template <class F>
auto decodeRequiredWith(const Json& object, std::string_view key, F&& decoder,
                        bool nullIsValue = false) -> decltype(decoder(object)) {
    const Json* value = detail::member(object, key);
    if (value == nullptr) {
        detail::throwMissing(key);
    }
    if (value->is_null() && !nullIsValue) {
        detail::throwNull(key);
    }
    try {
        return decoder(*value);
    } catch (const DecodeError& error) {
        throw error.within(key);
    }
}

template <class F>
auto decodeOptionalWith(const Json& object, std::string_view key, F&& decoder)
    -> std::optional<decltype(decoder(object))> {
    const Json* value = detail::member(object, key);
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    try {
        return decoder(*value);
    } catch (const DecodeError& error) {
        throw error.within(key);
    }
}

template <class F>
auto decodeAbsentWhenMalformedWith(const Json& object, std::string_view key, F&& decoder)
    -> std::optional<decltype(decoder(object))> {
    try {
        return decodeOptionalWith(object, key, decoder);
    } catch (const DecodeError&) {
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

template <class F, class D>
auto decodeDefaultWith(const Json& object, std::string_view key, D&& fallback, F&& decoder)
    -> decltype(decoder(object)) {
    auto value = decodeOptionalWith(object, key, decoder);
    if (!value) {
        return std::forward<D>(fallback);
    }
    return std::move(*value);
}

template <class F, class D>
auto decodeDefaultWhenMalformedWith(const Json& object, std::string_view key, D&& fallback,
                                    F&& decoder) -> decltype(decoder(object)) {
    auto value = decodeAbsentWhenMalformedWith(object, key, decoder);
    if (!value) {
        return std::forward<D>(fallback);
    }
    return std::move(*value);
}

template <class T>
T decodeRequired(const Json& object, std::string_view key) {
    return decodeRequiredWith(object, key, &decodeValue<T>, detail::acceptsNull<T>());
}

template <class T>
std::optional<T> decodeOptional(const Json& object, std::string_view key) {
    return decodeOptionalWith(object, key, &decodeValue<T>);
}

template <class T>
std::optional<T> decodeAbsentWhenMalformed(const Json& object, std::string_view key) {
    return decodeAbsentWhenMalformedWith(object, key, &decodeValue<T>);
}

template <class T>
T decodeDefault(const Json& object, std::string_view key, T fallback) {
    return decodeDefaultWith(object, key, std::move(fallback), &decodeValue<T>);
}

template <class T>
T decodeDefaultWhenMalformed(const Json& object, std::string_view key, T fallback) {
    return decodeDefaultWhenMalformedWith(object, key, std::move(fallback), &decodeValue<T>);
}

// ---- lenient readers -------------------------------------------------------------------------

// Text, or an integer / double written as decimal text. Fails as a required text would.
std::string lenientID(const Json& object, std::string_view key);
// As lenientID, absent where it would fail.
std::optional<std::string> lenientIDIfPresent(const Json& object, std::string_view key);
// A list of texts, or a list of integers as texts; anything else absent.
std::optional<std::vector<std::string>> lenientIDArray(const Json& object, std::string_view key);
// A number, or a text holding one. Every failure, a missing key included, is "not a number".
double lenientDouble(const Json& object, std::string_view key);
// As lenientDouble, absent where it would fail.
std::optional<double> lenientDoubleIfPresent(const Json& object, std::string_view key);

// ---- encoding --------------------------------------------------------------------------------

template <class T>
Json encodeValue(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, std::int64_t>) {
        return Json(value);
    } else if constexpr (std::is_same_v<T, double>) {
        if (!std::isfinite(value)) {
            throw EncodeError("a non-finite number cannot be encoded");
        }
        return Json(value);
    } else if constexpr (detail::IsVector<T>::value) {
        Json out = Json::array();
        for (const auto& element : value) {
            out.push_back(encodeValue(element));
        }
        return out;
    } else if constexpr (detail::IsTextMap<T>::value) {
        Json out = Json::object();
        for (const auto& [key, element] : value) {
            out[key] = encodeValue(element);
        }
        return out;
    } else {
        return value.encode();
    }
}

inline Json encodeValue(const char* text) {
    return Json(text);
}

template <class T>
void encodeRequired(Json& out, std::string_view key, const T& value) {
    out[std::string(key)] = encodeValue(value);
}

template <class T>
void encodeOptional(Json& out, std::string_view key, const std::optional<T>& value) {
    if (value) {
        out[std::string(key)] = encodeValue(*value);
    }
}

// Compact text of a value; invalid UTF-8 in texts is replaced rather than thrown on.
std::string compactText(const Json& value);

// Decoding, copying and printing a value recurse once per level of nesting, so text from
// outside deeper than this is refused rather than allowed to exhaust the stack.
inline constexpr int maxJsonDepth = 256;
// Json::parse without exceptions: a discarded value for text that is not JSON or nests deeper
// than maxJsonDepth.
Json parseJson(std::string_view text);

// ---- stored values ---------------------------------------------------------------------------

// A record from stored JSON text; absent when the text does not parse or does not decode.
template <class T>
std::optional<T> decodeJsonText(std::string_view text) {
    const Json json = parseJson(text);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    try {
        return decodeValue<T>(json);
    } catch (const DecodeError&) {
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

// The compact JSON text of a record; absent when it cannot be encoded.
template <class T>
std::optional<std::string> encodeJsonText(const T& value) {
    try {
        return compactText(encodeValue(value));
    } catch (const EncodeError&) {
    }
    return std::nullopt;
}

// ---- field tables ----------------------------------------------------------------------------
//
// One entry per member, in declaration order:
//
//   const std::vector<Field<Device>>& deviceFields() {
//       static const std::vector<Field<Device>> fields{
//           NIMBRA_FIELD(Device, deviceId, "device_id", &decodeRequired<std::string>),
//           NIMBRA_FIELD(Device, isCurrent, "is_current", &decodeOptional<bool>),
//       };
//       return fields;
//   }
//   Device Device::decode(const Json& json) { return decodeFields(json, deviceFields()); }
//   Json Device::describe() const { return describeFields(*this, deviceFields()); }
//
// A reader is any of the keyed decoders above, taking (object, key), or (object, key, record so
// far) when it falls back on a member read before it. decodeFields applies the entries in order,
// so the first failure stays the one the key table's order gives.
//
// describe() writes the members under their own names (absent optionals left out), nested
// records by their describe() or else their encode(), instants as UTC text. Tests compare it:
// as the name comes from the member and not from the key, a key read into the wrong member
// shows even though the table is the only place either is written.

template <class R>
struct Field {
    std::string_view key;
    std::string_view member;
    std::function<void(const Json& object, R& record)> read;
    std::function<void(const R& record, Json& out)> describe;
};

namespace detail {
template <class P>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
    using Record = R;
    using Type = T;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsTimePoint : std::false_type {};
template <class C, class D>
struct IsTimePoint<std::chrono::time_point<C, D>> : std::true_type {};
}  // namespace detail

template <class T>
Json describeValue(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
        return Json(value);
    } else if constexpr (detail::IsTimePoint<T>::value) {
        return text::utcTimestamp(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(value));
    } else if constexpr (detail::IsVector<T>::value) {
        Json out = Json::array();
        for (const auto& element : value) {
            out.push_back(describeValue(element));
        }
        return out;
    } else if constexpr (detail::IsTextMap<T>::value) {
        Json out = Json::object();
        for (const auto& [key, element] : value) {
            out[key] = describeValue(element);
        }
        return out;
    } else if constexpr (requires { value.describe(); }) {
        return value.describe();
    } else {
        return value.encode();
    }
}

template <auto Member, class Reader>
auto field(std::string_view member, std::string_view key, Reader reader) {
    using R = typename detail::MemberPointer<decltype(Member)>::Record;
    using T = typename detail::MemberPointer<decltype(Member)>::Type;
    return Field<R>{
        key,
        member,
        [key, reader](const Json& object, R& record) {
            if constexpr (std::is_invocable_v<Reader, const Json&, std::string_view, const R&>) {
                record.*Member = reader(object, key, std::as_const(record));
            } else {
                record.*Member = reader(object, key);
            }
        },
        [member](const R& record, Json& out) {
            const T& value = record.*Member;
            if constexpr (detail::IsOptional<T>::value) {
                if (value) {
                    out[std::string(member)] = describeValue(*value);
                }
            } else {
                out[std::string(member)] = describeValue(value);
            }
        },
    };
}

// The member's name is spelled from the member itself, so it cannot drift from it.
#define NIMBRA_FIELD(Record, member, key, ...) \
    ::nimbra::data::field<&Record::member>(#member, key, __VA_ARGS__)

template <class R>
R decodeFields(const Json& json, const std::vector<Field<R>>& fields) {
    const Json& object = expectObject(json);
    R record{};
    for (const Field<R>& f : fields) {
        f.read(object, record);
    }
    return record;
}

template <class R>
Json describeFields(const R& record, const std::vector<Field<R>>& fields) {
    Json out = Json::object();
    for (const Field<R>& f : fields) {
        f.describe(record, out);
    }
    return out;
}

// A reader for a table entry: "default X when missing or malformed".
template <class T>
auto defaultWhenMalformed(T fallback) {
    return [fallback = std::move(fallback)](const Json& object, std::string_view key) {
        return decodeDefaultWhenMalformed<T>(object, key, fallback);
    };
}

}  // namespace nimbra::data
