/*
 * Reads an update feed into items and picks the newest version above the running one. The parser
 * walks rss, channel and item, and every child is consumed to its end, whether read or skipped, so
 * that the next step finds its sibling. Unusable items are dropped one by one, but an XML error
 * discards the whole list. Version texts are limited to a form that can be compared as numbers.
 */
#include "App/Update/Appcast.hpp"

#include <QXmlStreamReader>

#include "App/Data/RemoteContent.hpp"

namespace nimbra::update {

namespace {

bool isOurs(const QXmlStreamReader& xml, QLatin1String name) {
    return xml.name() == name && xml.namespaceUri() == QLatin1String(xmlns.data(), xmlns.size());
}

std::optional<AppcastItem> readItem(QXmlStreamReader& xml) {
    AppcastItem item;
    bool enclosure = false;
    while (xml.readNextStartElement()) {
        const bool plain = xml.namespaceUri().isEmpty();
        if (isOurs(xml, QLatin1String("version"))) {
            // readElementText() raises an XML error on a nested element, so markup inside a text
            // field makes parseAppcast() reject the whole document.
            item.version = xml.readElementText().trimmed().toStdString();
        } else if (isOurs(xml, QLatin1String("displayVersion"))) {
            item.displayVersion = xml.readElementText().trimmed().toStdString();
        } else if (plain && xml.name() == QLatin1String("description")) {
            item.notes = xml.readElementText().trimmed().toStdString();
        } else if (plain && xml.name() == QLatin1String("enclosure") && !enclosure) {
            // Only the first enclosure counts; a further one falls to the last branch and is
            // skipped.
            enclosure = true;
            const QXmlStreamAttributes attributes = xml.attributes();
            item.url = attributes.value(QLatin1String("url")).toString().toStdString();
            bool number = false;
            item.length = attributes.value(QLatin1String("length")).toLongLong(&number);
            // A length such as "12 MB" is no number and becomes 0, which the test after the loop
            // refuses.
            if (!number) item.length = 0;
            item.signature = attributes
                                 .value(QString::fromLatin1(xmlns.data(), xmlns.size()),
                                        QLatin1String("signature"))
                                 .toString()
                                 .toStdString();
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    if (!isVersionText(item.version) || item.url.empty() || item.length <= 0) return std::nullopt;
    if (item.displayVersion.empty()) item.displayVersion = item.version;
    return item;
}

}  // namespace

std::optional<std::vector<AppcastItem>> parseAppcast(const QByteArray& document) {
    QXmlStreamReader xml(document);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("rss")) return std::nullopt;
    std::vector<AppcastItem> items;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("channel")) {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("item")) {
                if (auto item = readItem(xml)) items.push_back(std::move(*item));
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // On an error the loops above simply end, so a feed cut off halfway may have left items in the
    // list; they are not returned.
    if (xml.hasError()) return std::nullopt;
    return items;
}

bool isVersionText(std::string_view text) {
    // A dot at either end, or two in a row, would mean an empty part: "1.", ".2" and "1..2" all
    // fail.
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    if (text.find("..") != std::string_view::npos) return false;
    // Parts beyond 9 digits would overflow the numeric comparison.
    std::size_t run = 0;
    for (const char c : text) {
        if (c == '.') {
            run = 0;
        } else if (c < '0' || c > '9' || ++run > 9) {
            return false;
        }
    }
    return true;
}

bool isVersionHigher(std::string_view version, std::string_view than) {
    // The arguments change places: asking whether "1.2.10" is higher than "1.2.9" passes "1.2.9"
    // first.
    return data::RemoteContent::isVersion(than, version);
}

std::optional<AppcastItem> newestAbove(const std::vector<AppcastItem>& items,
                                       std::string_view running) {
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        // Tests the text again, since a caller may pass items that parseAppcast() did not build.
        if (!isVersionText(item.version) || !isVersionHigher(item.version, running)) continue;
        // Strictly higher, so an equal version does not replace an earlier one. With 1.2.0 running
        // and 1.2.0, 1.3.0, 1.2.5 offered, the first is passed over, 1.3.0 is taken and 1.2.5 does
        // not displace it.
        if (!best || isVersionHigher(item.version, best->version)) best = item;
    }
    return best;
}

}  // namespace nimbra::update
