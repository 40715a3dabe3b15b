/*
 * Checks the JSON coding helpers, from readers of a single value up to whole records and raw
 * values. Table tests walk a fixture file in which each case holds its input under "in" and the
 * expected result under "out"; where a helper may fail, a case without "out" expects a
 * DecodeError. Child, Sample and Tabled are small records that show the helpers working together:
 * Sample lists its readers in a hand-written decode, while Tabled describes its members in a field
 * table that drives both decoding and description. Failures are also compared by path, which names
 * the key that broke.
 */
#include "Shared/Base/JsonCoding.hpp"

#include <gtest/gtest.h>

#include "tests/models/Fixtures.hpp"

namespace nimbra::data {
namespace {

using test::kindName;
using test::modelFixture;

TEST(LenientReaders, LenientID) {
    const Json fixture = modelFixture("lenient_readers.json");
    // The whole object sits in "in" and "v" is the key looked up, so a case can also leave the key
    // out.
    for (const auto& c : fixture["lenientID"]) {
        SCOPED_TRACE(c.dump());
        if (c.contains("out")) {
            EXPECT_EQ(lenientID(c["in"], "v"), c["out"].get<std::string>());
        } else {
            try {
                lenientID(c["in"], "v");
                // Reached only when nothing was thrown; without it a case that wrongly decodes
                // would pass unnoticed.
                ADD_FAILURE() << "decoded";
            } catch (const DecodeError& e) {
                // STREQ compares the characters, where EXPECT_EQ on two C strings would compare
                // their addresses.
                EXPECT_STREQ(kindName(e.kind()), c["error"].get<std::string>().c_str());
                EXPECT_EQ(e.path(), "v");
            }
        }
    }
}

TEST(LenientReaders, LenientDouble) {
    const Json fixture = modelFixture("lenient_readers.json");
    for (const auto& c : fixture["lenientDouble"]) {
        SCOPED_TRACE(c.dump());
        if (c.contains("out")) {
            EXPECT_DOUBLE_EQ(lenientDouble(c["in"], "v"), c["out"].get<double>());
        } else {
            try {
                lenientDouble(c["in"], "v");
                ADD_FAILURE() << "decoded";
            } catch (const DecodeError& e) {
                // One kind and one description are expected for each failing case, so nothing but
                // the absence of "out" is read from the fixture here.
                EXPECT_EQ(e.kind(), DecodeError::Kind::dataCorrupted);
                EXPECT_EQ(e.description(), "not a number");
                EXPECT_EQ(e.path(), "v");
            }
        }
    }
}

// The readers that never fail: each case's "out" is the value, or null for absent.
template <class Expected, class Reader>
void checkNeverFailingReader(const char* name, Reader read) {
    const Json fixture = modelFixture("lenient_readers.json");
    for (const auto& c : fixture[name]) {
        SCOPED_TRACE(c.dump());
        const auto got = read(c["in"], "v");
        // These readers answer with an optional, and a malformed value has to end up as nullopt
        // just like a missing one.
        if (c["out"].is_null()) {
            EXPECT_FALSE(got.has_value());
        } else {
            // An optional equals a plain value only when it is engaged, so an unexpected nullopt
            // fails here too.
            EXPECT_EQ(got, c["out"].get<Expected>());
        }
    }
}

TEST(LenientReaders, ReadersThatNeverFail) {
    // The expected type is spelled out because it cannot be deduced from the arguments. The text
    // is the fixture section, named after the reader.
    checkNeverFailingReader<std::string>("lenientIDIfPresent", &lenientIDIfPresent);
    checkNeverFailingReader<std::vector<std::string>>("lenientIDArray", &lenientIDArray);
    checkNeverFailingReader<double>("lenientDoubleIfPresent", &lenientDoubleIfPresent);
}

TEST(LenientReaders, NonFiniteNumbersAreMalformed) {
    // JSON text has no spelling for NaN or infinity, so these values have to be built in memory
    // instead of parsed.
    Json o = {{"v", std::numeric_limits<double>::quiet_NaN()},
              {"w", std::numeric_limits<double>::infinity()}};
    EXPECT_THROW(lenientDouble(o, "v"), DecodeError);
    EXPECT_FALSE(lenientDoubleIfPresent(o, "w"));
    EXPECT_THROW(lenientID(o, "w"), DecodeError);
    EXPECT_FALSE(lenientIDIfPresent(o, "v"));
    EXPECT_THROW(decodeRequired<double>(o, "v"), DecodeError);
    // The object itself is well formed; it is refused for the numbers inside it, so the check has
    // to reach nested values.
    EXPECT_THROW(JSONAny::decode(o), DecodeError);
}

// The smallest useful list element. Going through expectObject first makes an element such as 7 or
// null fail with a DecodeError, which the lossy list test relies on.
struct Child {
    std::int64_t id = 0;
    static Child decode(const Json& json) {
        return Child{decodeRequired<std::int64_t>(expectObject(json), "id")};
    }
    // Lets the tests compare whole vectors of children with one EXPECT_EQ.
    bool operator==(const Child&) const = default;
};

// Members differ in the rule that reads them: required, optional, absent when malformed, default
// when missing, and default when malformed. A failing case therefore points at one rule.
struct Sample {
    std::string name;
    std::optional<std::int64_t> count;
    std::optional<std::string> note;
    bool flag = false;
    double ratio = 1.0;
    std::vector<Child> children;

    static Sample decode(const Json& json) {
        const Json& o = expectObject(json);
        // The braces fill members in declaration order and are evaluated left to right, so the
        // readers run from name to children and the first bad key is the one reported. A new
        // member needs the same position here as in the struct.
        return Sample{
            decodeRequired<std::string>(o, "name"),
            decodeOptional<std::int64_t>(o, "count"),
            decodeAbsentWhenMalformed<std::string>(o, "note"),
            decodeDefault<bool>(o, "flag", false),
            decodeDefaultWhenMalformed<double>(o, "ratio", 1.0),
            decodeRequired<std::vector<Child>>(o, "children"),
        };
    }
};

TEST(PresenceRules, TableOfCases) {
    for (const auto& c : modelFixture("presence.json")) {
        SCOPED_TRACE(c["why"].get<std::string>());
        if (c.contains("out")) {
            const Sample s = Sample::decode(c["in"]);
            const auto& out = c["out"];
            EXPECT_EQ(s.name, out["name"]);
            // An absent optional must be written as null in the fixture, not left out, because
            // operator[] on a const Json requires the key to exist.
            EXPECT_EQ(s.count, out["count"].is_null()
                                   ? std::nullopt
                                   : std::optional(out["count"].get<std::int64_t>()));
            EXPECT_EQ(s.note, out["note"].is_null()
                                  ? std::nullopt
                                  : std::optional(out["note"].get<std::string>()));
            EXPECT_EQ(s.flag, out["flag"].get<bool>());
            EXPECT_DOUBLE_EQ(s.ratio, out["ratio"].get<double>());
            std::vector<Child> children;
            // The fixture lists children as bare ids, so [1, 3] stands for Child{1} and Child{3}.
            for (const auto& id : out["children"]) {
                children.push_back(Child{id.get<std::int64_t>()});
            }
            EXPECT_EQ(s.children, children);
        } else {
            try {
                Sample::decode(c["in"]);
                ADD_FAILURE() << "decoded";
            } catch (const DecodeError& e) {
                EXPECT_STREQ(kindName(e.kind()), c["error"].get<std::string>().c_str());
                // Checking the path as well as the kind keeps a case from passing because some
                // other key failed in the same way.
                EXPECT_EQ(e.path(), c["path"].get<std::string>());
            }
        }
    }
}

TEST(PresenceRules, LossyListDropsOnlyTheBadElements) {
    const Json list = Json::parse(R"([{"id": 1}, {"id": "x"}, 7, null, {"id": 3}])");
    // "x" is no integer, and 7 and null are no objects, so three of the five elements go and ids 1
    // and 3 stay in their order.
    EXPECT_EQ(decodeLossyList<Child>(list), (std::vector<Child>{{1}, {3}}));
    // The leniency covers elements only: a value that is not a list at all still throws.
    EXPECT_THROW(decodeLossyList<Child>(Json::object()), DecodeError);
}

TEST(Encoding, AbsentOptionalsAreOmittedAndNonFiniteFails) {
    Json out = Json::object();
    encodeRequired(out, "a", std::string("x"));
    // An empty optional writes no key, not even a null, which is why "b" is missing from the
    // expected object.
    encodeOptional(out, "b", std::optional<std::int64_t>{});
    encodeOptional(out, "c", std::optional<std::int64_t>{5});
    encodeRequired(out, "d", std::vector<std::string>{"p"});
    EXPECT_EQ(out, Json::parse(R"({"a": "x", "c": 5, "d": ["p"]})"));
    // The Json library would print infinity as null, so the helper has to fail here or the value
    // would be lost silently.
    EXPECT_THROW(encodeRequired(out, "e", std::numeric_limits<double>::infinity()), EncodeError);
}

// Keys deliberately unlike the member names.
struct Tabled {
    std::string first;
    std::string second;
    std::optional<std::int64_t> count;
    std::int64_t total = 0;
    std::optional<std::chrono::sys_seconds> at;

    // The table is built on the first call and then shared, so the returned reference stays valid.
    // Entry order matters: it is the order of decoding, and total looks at count.
    static const std::vector<Field<Tabled>>& fields() {
        static const std::vector<Field<Tabled>> table{
            NIMBRA_FIELD(Tabled, first, "a", &decodeRequired<std::string>),
            NIMBRA_FIELD(Tabled, second, "b", &decodeRequired<std::string>),
            NIMBRA_FIELD(Tabled, count, "n", &decodeOptional<std::int64_t>),
            NIMBRA_FIELD(Tabled, total, "t",
                         [](const Json& o, std::string_view key, const Tabled& soFar) {
                             // soFar holds what the entries above have already read. With "n" as 3
                             // and no "t", total becomes 3; without "n" it becomes -1.
                             return decodeDefault<std::int64_t>(o, key, soFar.count.value_or(-1));
                         }),
            NIMBRA_FIELD(Tabled, at, "when",
                         [](const Json& o, std::string_view key) {
                             // The number is whole seconds since 1970, so 86400 is midnight on 2
                             // January 1970.
                             return decodeOptionalWith(o, key, [](const Json& v) {
                                 return std::chrono::sys_seconds(
                                     std::chrono::seconds(decodeInt64(v)));
                             });
                         }),
        };
        return table;
    }
};

TEST(FieldTable, DescribesMembersByNameAndDecodesInOrder) {
    const auto& table = Tabled::fields();
    const auto tabled =
        decodeFields(Json::parse(R"({"a": "A", "b": "B", "n": 3, "when": 86400})"), table);
    EXPECT_EQ(describeFields(tabled, table),
              Json::parse(R"({"first": "A", "second": "B", "count": 3, "total": 3,
                              "at": "1970-01-02 00:00:00.000 UTC"})"));
    // Absent optionals are left out; a reader may fall back on a member read before it.
    EXPECT_EQ(describeFields(decodeFields(Json::parse(R"({"a": "A", "b": "B"})"), table), table),
              Json::parse(R"({"first": "A", "second": "B", "total": -1})"));
    // The first failing entry in table order is the one reported.
    try {
        // "a" and "b" are missing and "n" has the wrong type, yet only "a" is reported.
        decodeFields(Json::parse(R"({"n": "x"})"), table);
        ADD_FAILURE() << "decoded";
    } catch (const DecodeError& e) {
        EXPECT_EQ(e.path(), "a");
    }
    EXPECT_THROW(decodeFields(Json::array(), table), DecodeError);
}

TEST(Base64, RoundTripsEveryLengthAndRejectsBadText) {
    std::string bytes;
    // Lengths 0 to 9 cover each remainder modulo 3, and with it zero, one and two padding
    // characters. Bytes from 0xF0 up have the top bit set, which would expose sign extension of
    // char.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
        bytes += static_cast<char>(0xF0 + i);
    }
    EXPECT_EQ(base64Encode("{\"a\":1}"), "eyJhIjoxfQ==");
    // In turn: a length that is not a multiple of four, a character outside the alphabet, and
    // padding before the end.
    EXPECT_FALSE(base64Decode("abc"));
    EXPECT_FALSE(base64Decode("ab!="));
    EXPECT_FALSE(base64Decode("a=bc"));
}

TEST(RawJSONValue, KeepsAnyValueAsCompactText) {
    struct Case {
        const char* in;
        const char* data;
        const char* encoded;
    };
    // The text is compact with sorted keys, and whole floats lose their fraction: 2.0 gives 2 and
    // 1e2 gives 100. The last number is too big for a signed 64-bit integer and comes out as a
    // double.
    const Case cases[] = {
        {R"({"type": "vless", "server": "a"})", R"({"server":"a","type":"vless"})",
         R"({"server":"a","type":"vless"})"},
        {"null", "null", "null"},
        {"5", "5", "5"},
        {"true", "true", "true"},
        {"2.0", "2", "2"},
        {"[1, 2.5, \"x\", {\"n\": 1e2}]", R"([1,2.5,"x",{"n":100}])", R"([1,2.5,"x",{"n":100}])"},
        {"18446744073709551615", "1.8446744073709552e+19", "1.8446744073709552e+19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const RawJSON raw = RawJSON::decode(Json::parse(c.in));
        EXPECT_EQ(raw.data, c.data);
        EXPECT_EQ(raw.encode(), Json::parse(c.encoded));
        EXPECT_EQ(RawJSON::decode(raw.encode()), raw);
    }
    EXPECT_TRUE(RawJSON::decode(Json(true)).encode().is_boolean());
    // Text that does not parse encodes as null instead of throwing.
    EXPECT_TRUE(RawJSON{"{not json"}.encode().is_null());
    EXPECT_TRUE(RawJSON{""}.encode().is_null());
}

TEST(RawJSONValue, RequiredMemberAcceptsNullButOptionalTreatsItAsAbsent) {
    const Json o = Json::parse(R"({"raw": null})");
    EXPECT_EQ(decodeRequired<RawJSON>(o, "raw").data, "null");
    EXPECT_FALSE(decodeOptional<RawJSON>(o, "raw"));
    // Accepting null does not make the key optional.
    EXPECT_THROW(decodeRequired<RawJSON>(Json::object(), "raw"), DecodeError);
}

TEST(JSONAnyValue, EncodableWritesBooleansAsBooleansAndWholeNumbersAsIntegers) {
    const Json value = Json::parse(R"({"b": false, "n": 3.0, "f": 0.25, "l": [null, "s"]})");
    EXPECT_EQ(JSONAnyEncodable{value}.encode(),
              Json::parse(R"({"b": false, "n": 3, "f": 0.25, "l": [null, "s"]})"));
    // Json treats 3 and 3.0 as equal, so the comparison above cannot tell whether the number
    // became an integer.
    EXPECT_TRUE(JSONAnyEncodable{value}.encode()["n"].is_number_integer());
    EXPECT_TRUE(JSONAnyEncodable{Json::binary({1, 2})}.encode().is_null());
    // Every level is written the same way, however deep.
    const Json nested = Json::parse(R"({"a": [{"n": 2.0, "u": 7}], "b": {"c": [1.5, 4.0]}})");
    const Json encoded = JSONAnyEncodable{nested}.encode();
    // Compared as text for the same reason: a 2.0 left as a float would print as 2.0.
    EXPECT_EQ(encoded.dump(), R"({"a":[{"n":2,"u":7}],"b":{"c":[1.5,4]}})");
    EXPECT_TRUE(encoded["a"][0]["u"].is_number_integer());
    EXPECT_EQ(RawJSON{nested.dump()}.encode().dump(), encoded.dump());
    const Json notFinite = {{"a", Json::array({1, std::nan("")})}};
    EXPECT_THROW(JSONAnyEncodable{notFinite}.encode(), EncodeError);
}

}  // namespace
}  // namespace nimbra::data
