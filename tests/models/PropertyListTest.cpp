/*
 * Checks plist::write and plist::parse, which carry Json values to property list XML and back. One
 * test sends a value through both, another reads forms that the writer need not produce, and the
 * rest feed in documents that must be refused. A refusal is an empty optional, not an exception,
 * so tests that go on to use the value assert that it is there first.
 */
#include <gtest/gtest.h>

#include "Shared/Qt/PropertyList.hpp"

namespace nimbra::data {
namespace {

// Supplies a correct header and root, so that a refused case fails because of its body. The body
// goes in unescaped, which lets a case hold broken markup.
std::string document(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" +
           std::string(body) + "</plist>\n";
}

TEST(PropertyList, RoundTripKeepsEveryKindOfValue) {
    // The values are ones that are easily damaged on the way: markup characters, outer spaces, and
    // a carriage return, which an XML parser turns into a plain newline unless it is written as a
    // character reference. The "big" number is 2^53 + 1, which a double cannot hold exactly.
    const Json value = {
        {"text", "a < b & c > d \"quoted\" 'single'"},
        {"unicode", "Русский 日本語 עברית 🙂"},
        {"lines", "one\ntwo\r\nthree\tend"},
        {"spaces", "  padded  "},
        {"empty", ""},
        {"count", -42},
        {"big", std::int64_t(9007199254740993)},
        {"ratio", 0.1},
        {"yes", true},
        {"no", false},
        {"list", Json::array({"x", 1, Json::array(), Json::object()})},
        {"nested",
         {{"NSStringLocalizedFormatKey", "%#@n@"},
          {"n",
           {{"NSStringFormatSpecTypeKey", "NSStringPluralRuleType"},
            {"one", "%d day"},
            {"other", "%d days"}}}}},
    };
    const auto text = plist::write(value);
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist"));
    EXPECT_NE(text.find("<plist version=\"1.0\">\n<dict>\n"), std::string::npos);
    const auto back = plist::parse(text);
    // Stops the test before an empty optional is dereferenced, and shows the text that failed.
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, value);
}

TEST(PropertyList, ReadsTheUsualFormsOfADocument) {
    const auto parsed = plist::parse(document(R"(
        <!-- a comment -->
        <dict>
            <key>cdata</key><string><![CDATA[<b>&]]></string>
            <key>entity</key><string>&lt;&amp;&#x41;&#66;</string>
            <key>date</key><date> 2024-01-02T03:04:05Z </date>
            <key>data</key><data>AAEC</data>
            <key>int</key><integer> +7 </integer>
            <key>real</key><real>2.5</real>
            <key>t</key><true/>
            <key>empty</key><string/>
        </dict>)"));
    ASSERT_TRUE(parsed.has_value());
    // CDATA content is taken literally, and &#x41; and &#66; become A and B. Spaces around the
    // date and the integer are trimmed. Dates and data stay text, so "AAEC" is not decoded into
    // bytes.
    EXPECT_EQ(*parsed, (Json{{"cdata", "<b>&"},
                             {"entity", "<&AB"},
                             {"date", "2024-01-02T03:04:05Z"},
                             {"data", "AAEC"},
                             {"int", 7},
                             {"real", 2.5},
                             {"t", true},
                             {"empty", ""}}));
}

TEST(PropertyList, WritesCharactersXmlCannotCarryAsReplacement) {
    // The literal is split because "b" is a hex digit and would otherwise become part of the \x01
    // escape. XML 1.0 does not allow that control character, and \xff is not valid UTF-8; each
    // turns into U+FFFD, the bytes EF BF BD.
    const auto back = plist::parse(plist::write(Json{{"k", std::string("a\x01"
                                                                       "b\xff")}}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)["k"],
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

TEST(PropertyList, RefusesMalformedDocuments) {
    // Numbers must be complete and in range: trailing letters, empty text, nan, inf and a value
    // beyond 64 bits are all refused. The last two cases are a second root after the plist and a
    // byte that is not UTF-8.
    const std::string cases[] = {
        "",
        "not xml",
        "<dict></dict>",                                   // no <plist>
        document("<dict><key>a</key></dict>"),             // key without value
        document("<dict><string>a</string></dict>"),       // value without key
        document("<dict><key>a</key><string>b</string>"),  // unclosed
        document("<dict/><dict/>"),                        // two roots
        document("<integer>12x</integer>"),
        document("<integer>99999999999999999999</integer>"),
        document("<integer></integer>"),
        document("<real>nan</real>"),
        document("<real>inf</real>"),
        document("<true>yes</true>"),
        document("<string>a<b/></string>"),
        document("<unknown/>"),
        document("<dict>text<key>a</key><string>b</string></dict>"),
        document("<array><string>a</string>"),
        document("<string>a</string>") + "<plist/>",
        std::string("<plist><string>\xff</string></plist>"),
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(plist::parse(text).has_value()) << text;
    }
}

TEST(PropertyList, RefusesEntityDeclarationsAndReferences) {
    // The whole document is refused once it declares an entity, even one that is never used.
    // Predefined and numeric references remain allowed, as the reading test above shows.
    const std::string cases[] = {
        // Internal entity, expanded repeatedly.
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;\">]><plist><string>&b;</string></plist>",
        // External entity.
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<plist><string>&x;</string></plist>",
        // Parameter entity.
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY % p SYSTEM \"http://127.0.0.1/\"> %p;]>"
        "<plist><string>a</string></plist>",
        // Declared but unused.
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"b\">]><plist><true/></plist>",
        // Undeclared reference.
        "<plist><string>&undeclared;</string></plist>",
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(plist::parse(text).has_value()) << text;
    }
}

TEST(PropertyList, CapsTheDepth) {
    // Builds a document of the given number of arrays, each inside the one before.
    auto nested = [](int depth) {
        std::string body;
        for (int i = 0; i < depth; ++i) body += "<array>";
        for (int i = 0; i < depth; ++i) body += "</array>";
        return document(body);
    };
    // The limit is inclusive: exactly maxDepth arrays still parse and one more does not. Using the
    // constant keeps the test right when the limit changes.
    EXPECT_TRUE(plist::parse(nested(plist::maxDepth)).has_value());
    EXPECT_FALSE(plist::parse(nested(plist::maxDepth + 1)).has_value());
}

}  // namespace
}  // namespace nimbra::data
