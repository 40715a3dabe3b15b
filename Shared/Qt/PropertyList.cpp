/*
 * Converts XML property lists to JSON values and back. For reading, document() checks the frame
 * around a single value and value() descends through the elements by recursion; both move on
 * through nextElement() and text(), which draw their tokens from next(). The Reader's methods
 * share the position in the token stream, so each has to leave it where its caller expects:
 * value() returns at the end tag of the element it was given. For writing, writeValue() recurses
 * over the JSON value and appends to one string, with text passing through escaped().
 */
#include "Shared/Qt/PropertyList.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <QByteArray>
#include <QXmlStreamReader>

namespace nimbra::data::plist {

namespace {

std::string utf8(QStringView text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

class Reader {
public:
    // The bytes are wrapped, not copied, so the text must outlive the Reader. parse() ensures this
    // by using the Reader within one expression.
    explicit Reader(std::string_view xml)
        : reader_(QByteArray::fromRawData(xml.data(), qsizetype(xml.size()))) {}

    std::optional<Json> document() {
        if (!nextElement()) return std::nullopt;
        if (reader_.name() != u"plist") return std::nullopt;
        if (!nextElement()) return std::nullopt;
        // "this->" is needed because the local variable already hides the method of the same name
        // in its own initialiser.
        auto value = this->value(1);
        if (!value) return std::nullopt;
        // Nothing but the end of <plist> and of the document may follow.
        if (nextElement() || failed_ || reader_.tokenType() != QXmlStreamReader::EndElement) {
            return std::nullopt;
        }
        // Reading on to the end brings out faults behind </plist>, while comments and white space
        // there are accepted.
        while (!reader_.atEnd()) {
            if (!next()) return std::nullopt;
            if (reader_.tokenType() == QXmlStreamReader::StartElement) return std::nullopt;
        }
        if (reader_.hasError()) return std::nullopt;
        return value;
    }

private:
    // One token; false at a fault, a declared entity or a reference to one.
    bool next() {
        reader_.readNext();
        if (reader_.hasError()) {
            failed_ = true;
            return false;
        }
        switch (reader_.tokenType()) {
            case QXmlStreamReader::DTD:
                // A document type that only names a DTD passes, as in the output of write(). The
                // raw text is searched besides the parsed lists, so a declaration missing from
                // those lists is refused too.
                if (!reader_.entityDeclarations().isEmpty() ||
                    !reader_.notationDeclarations().isEmpty() ||
                    reader_.text().contains(u"<!ENTITY")) {
                    failed_ = true;
                    return false;
                }
                return true;
            // Predefined references such as "&amp;" arrive as Characters; this token stands for
            // one that the parser could not resolve.
            case QXmlStreamReader::EntityReference:
                failed_ = true;
                return false;
            case QXmlStreamReader::Characters:
                // Outside text(), only white space may stand between the tags.
                if (!reader_.isWhitespace() && !inText_) {
                    failed_ = true;
                    return false;
                }
                return true;
            default:
                return true;
        }
    }

    // Moves to the next start element (true) or stops at an end element (false).
    bool nextElement() {
        // Skips comments, white space and the document type on the way. False means an end tag or
        // a fault alike, so callers look at failed_ to tell them apart.
        while (next()) {
            const auto type = reader_.tokenType();
            if (type == QXmlStreamReader::StartElement) return true;
            if (type == QXmlStreamReader::EndElement || type == QXmlStreamReader::EndDocument) {
                return false;
            }
        }
        return false;
    }

    // The text of the current element up to its end; absent when it holds an element.
    std::optional<std::string> text() {
        std::string out;
        inText_ = true;
        while (next()) {
            const auto type = reader_.tokenType();
            if (type == QXmlStreamReader::Characters) {
                // A comment or a CDATA section can split the text into several tokens, so the
                // pieces are joined.
                out += utf8(reader_.text());
            } else if (type == QXmlStreamReader::EndElement) {
                inText_ = false;
                return out;
            } else if (type == QXmlStreamReader::StartElement) {
                // The reader now stands inside the child element, from where the caller could not
                // go on, so this counts as a fault.
                break;
            }
        }
        inText_ = false;
        failed_ = true;
        return std::nullopt;
    }

    bool empty() {
        // Also moves the reader to the end tag, as value() must do for "<true/>" and "<false/>".
        const auto content = text();
        return content && content->find_first_not_of(" \t\r\n") == std::string::npos;
    }

    static std::string_view trimmed(std::string_view s) {
        const auto first = s.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) return {};
        const auto last = s.find_last_not_of(" \t\r\n");
        return s.substr(first, last - first + 1);
    }

    // The value whose start element is current.
    std::optional<Json> value(int depth) {
        // The outermost value has depth 1, so 32 levels pass and the 33rd is refused. This also
        // bounds the recursion and with it the stack.
        if (depth > maxDepth) return std::nullopt;
        const auto name = reader_.name();
        if (name == u"dict") {
            Json object = Json::object();
            while (nextElement()) {
                if (reader_.name() != u"key") return std::nullopt;
                auto key = text();
                // text() stopped at </key>, so the next start element is the value. A key directly
                // followed by </dict> makes the document malformed.
                if (!key || !nextElement()) return std::nullopt;
                auto member = value(depth + 1);
                if (!member) return std::nullopt;
                // A repeated key replaces the earlier value.
                object[*key] = std::move(*member);
            }
            if (failed_) return std::nullopt;
            return object;
        }
        if (name == u"array") {
            Json array = Json::array();
            while (nextElement()) {
                auto element = value(depth + 1);
                if (!element) return std::nullopt;
                array.push_back(std::move(*element));
            }
            if (failed_) return std::nullopt;
            return array;
        }
        if (name == u"string" || name == u"date" || name == u"data") {
            auto content = text();
            if (!content) return std::nullopt;
            if (name == u"string") return Json(std::move(*content));
            return Json(std::string(trimmed(*content)));
        }
        if (name == u"integer") {
            auto content = text();
            if (!content) return std::nullopt;
            auto digits = trimmed(*content);
            // from_chars() does not accept a leading "+", so it is dropped: "+12" gives 12.
            if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
            std::int64_t number = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), number);
            // Comparing end with the end of the text refuses "12x", where from_chars() stops after
            // 12 without an error. A number beyond 64 signed bits comes back as an error.
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
                return std::nullopt;
            }
            return Json(number);
        }
        if (name == u"real") {
            auto content = text();
            if (!content) return std::nullopt;
            const auto digits = trimmed(*content);
            double number = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), number);
            // from_chars() reads "inf" and "nan" as numbers, but JSON has no form for them. It
            // takes "." as the decimal point whatever the locale.
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
                !std::isfinite(number)) {
                return std::nullopt;
            }
            return Json(number);
        }
        if (name == u"true" || name == u"false") {
            const bool truth = name == u"true";
            if (!empty()) return std::nullopt;
            return Json(truth);
        }
        // An unknown element fails the whole document, not just its own member.
        return std::nullopt;
    }

    QXmlStreamReader reader_;
    // Once set it stays set, so a fault deep in the recursion still shows in document().
    bool failed_ = false;
    bool inText_ = false;
};

// Decodes one UTF-8 sequence at i; false for a malformed one.
bool nextCodePoint(std::string_view s, std::size_t& i, char32_t& cp) {
    const auto byte = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the number of bytes that follow, and its low bits start
    // the code point. For E2 82 AC two bytes follow and the value grows from 0x2 over 0x82 to
    // 0x20AC.
    int extra = 0;
    if (byte < 0x80) {
        cp = byte;
    } else if ((byte & 0xE0) == 0xC0) {
        cp = byte & 0x1F, extra = 1;
    } else if ((byte & 0xF0) == 0xE0) {
        cp = byte & 0x0F, extra = 2;
    } else if ((byte & 0xF8) == 0xF0) {
        cp = byte & 0x07, extra = 3;
    } else {
        // A stray continuation byte or one from F8 up; stepping over it keeps the caller's loop
        // moving.
        ++i;
        return false;
    }
    // The text ends inside the sequence: the rest, at most three bytes, counts as one malformed
    // sequence.
    if (i + std::size_t(extra) >= s.size()) {
        i = s.size();
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(s[i + std::size_t(k)]);
        if ((next & 0xC0) != 0x80) {
            // Stops at the byte that broke the sequence, so that it is read again as a start: E2
            // 41 42 gives one U+FFFD, then "AB".
            i += std::size_t(k);
            return false;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    i += std::size_t(extra) + 1;
    // The smallest code point each length may carry. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong; surrogates are refused as well.
    static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    return cp >= least[extra] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

void escaped(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        char32_t cp = 0;
        const bool ok = nextCodePoint(s, i, cp);
        const bool allowed = ok && (cp == 0x9 || cp == 0xA || cp == 0xD || cp >= 0x20) &&
                             cp != 0xFFFE && cp != 0xFFFF;
        if (!allowed) {
            // U+FFFD in UTF-8. The index has already moved past the bad bytes, so the loop can
            // simply go on.
            out += "\xEF\xBF\xBD";
            continue;
        }
        switch (cp) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                // An XML parser turns a literal carriage return into a line feed; the reference
                // keeps it intact when read back.
                out += "&#13;";
                break;
            default:
                out.append(s.substr(start, i - start));
        }
    }
}

void indent(std::string& out, int depth) {
    out.append(std::size_t(depth), '\t');
}

void element(std::string& out, std::string_view tag, std::string_view text, int depth) {
    indent(out, depth);
    out += '<';
    out += tag;
    out += '>';
    // Nothing is added around the text, since white space here would become part of the string
    // when read back.
    escaped(out, text);
    out += "</";
    out += tag;
    out += ">\n";
}

void writeValue(std::string& out, const Json& value, int depth) {
    switch (value.type()) {
        case Json::value_t::object:
            indent(out, depth);
            if (value.empty()) {
                out += "<dict/>\n";
                return;
            }
            out += "<dict>\n";
            for (const auto& [key, member] : value.items()) {
                element(out, "key", key, depth + 1);
                writeValue(out, member, depth + 1);
            }
            indent(out, depth);
            out += "</dict>\n";
            return;
        case Json::value_t::array:
            indent(out, depth);
            if (value.empty()) {
                out += "<array/>\n";
                return;
            }
            out += "<array>\n";
            for (const auto& member : value) writeValue(out, member, depth + 1);
            indent(out, depth);
            out += "</array>\n";
            return;
        case Json::value_t::string:
            element(out, "string", value.get_ref<const std::string&>(), depth);
            return;
        case Json::value_t::number_integer:
            element(out, "integer", std::to_string(value.get<std::int64_t>()), depth);
            return;
        case Json::value_t::number_unsigned:
            // Read as unsigned, so that values above 9223372036854775807 do not turn negative.
            element(out, "integer", std::to_string(value.get<std::uint64_t>()), depth);
            return;
        case Json::value_t::number_float: {
            char buffer[64];
            const auto [end, error] =
                std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
            element(out, "real",
                    error == std::errc() ? std::string_view(buffer, std::size_t(end - buffer))
                                         : std::string_view("0"),
                    depth);
            return;
        }
        case Json::value_t::boolean:
            indent(out, depth);
            out += value.get<bool>() ? "<true/>\n" : "<false/>\n";
            return;
        default:
            // Each key in a dict needs a value after it, so null cannot simply be left out. It
            // reads back as an empty string.
            element(out, "string", "", depth);
            return;
    }
}

}  // namespace

std::optional<Json> parse(std::string_view xml) {
    return Reader(xml).document();
}

std::string write(const Json& value) {
    // The document type names a DTD but declares no entities, so parse() accepts this output.
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    writeValue(out, value, 0);
    out += "</plist>\n";
    return out;
}

}  // namespace nimbra::data::plist
