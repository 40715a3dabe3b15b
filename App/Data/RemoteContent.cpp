/*
 * Keeps the server's JSON content as raw members and turns it into links, banners, a version rule,
 * text overrides and feature switches. The constructor loads the stored copy and replace() swaps
 * in new content; both finish with rebuild(), which hands overrides and switches to their own
 * objects. The other readers copy one member through value() under the mutex and parse the copy
 * afterwards. The small helpers answer bad input with an absent value, so a loop can skip one
 * faulty element and keep its neighbours.
 */
#include "App/Data/RemoteContent.hpp"

#include <algorithm>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <QUrl>

#include "App/Data/Models/AppConfig.hpp"

namespace nimbra::data {

namespace {

// Gives a shared null for a missing name or a non-object, so lookups can be nested without checks.
// The result refers into `object`, which must outlive it.
const Json& member(const Json& object, std::string_view name) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(name);
    return it == object.end() ? none : *it;
}

std::optional<std::string_view> stringOf(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return std::string_view(value.get_ref<const std::string&>());
}

// U8_NEXT and U8_PREV give a negative code point for ill-formed bytes; it counts as no space, so
// trimming stops there and the bytes stay.
bool isSpace(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

// Trimmed of Unicode white space and line breaks (no-break and ideographic spaces too).
std::string_view trimmedUnicode(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!isSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (!isSpace(c)) break;
        end = previous;
    }
    return text.substr(start, end - start);
}

std::optional<std::int64_t> versionPart(std::string_view part) {
    bool negative = false;
    if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
        negative = part.front() == '-';
        part.remove_prefix(1);
    }
    if (part.empty() ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Read as a negative number so the lowest value fits.
    std::int64_t value = 0;
    for (const char c : part) {
        // Checked before multiplying, since signed overflow is undefined. At -922337203685477580 a
        // further 8 still fits and gives the lowest value; for a 9 the bound is
        // -922337203685477579, so the part is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 - (c - '0');
    }
    if (negative) return value;
    // The lowest value has no positive counterpart, so 9223372036854775808 without a minus is
    // refused rather than negated.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

std::vector<std::int64_t> versionParts(std::string_view version) {
    std::vector<std::int64_t> parts;
    while (true) {
        const auto dot = version.find('.');
        const auto part = version.substr(0, dot);
        // Empty parts are dropped, not counted as 0: "1..2" gives 1 and 2. A part with letters or
        // too large for 64 bits becomes 0 and keeps its place.
        if (!part.empty()) parts.push_back(versionPart(part).value_or(0));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return parts;
}

std::optional<RemoteContent::Banner::Kind> kindOf(std::string_view text) {
    using Kind = RemoteContent::Banner::Kind;
    if (text == "info") return Kind::info;
    if (text == "promo") return Kind::promo;
    if (text == "warning") return Kind::warning;
    return std::nullopt;
}

// The id as a banner element carries it, cleaned.
std::optional<std::string> bannerId(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    // banners() and storeDismissed() both take ids from here, so dismissals are matched in the
    // same cleaned form that banners carry.
    return RemoteContent::safe(stringOf(member(element, "id")));
}

}  // namespace

RemoteContent::RemoteContent(KeyValueStore& settings, core::Clock& clock, QObject* parent)
    : QObject(parent),
      settings_(settings),
      clock_(clock),
      currentLanguage_([] { return std::string("en"); }),
      features_(settings) {
    // Parsing without exceptions yields a discarded value for broken text, which is no object and
    // leaves the content empty.
    if (const auto bytes = settings_.data(storedKey)) {
        auto stored = Json::parse(*bytes, nullptr, false);
        if (stored.is_object())
            for (auto& [name, value] : stored.items()) raw_.emplace(name, std::move(value));
    }
    // Runs for empty content too, and then the stored feature switches are removed as well.
    rebuild();
}

void RemoteContent::setCurrentLanguage(std::function<std::string()> code) {
    currentLanguage_ = std::move(code);
}

void RemoteContent::replace(const std::map<std::string, Json>& content) {
    std::map<std::string, Json, std::less<>> next;
    for (const auto key : kRemoteContentKeys) {
        const auto it = content.find(std::string(key));
        if (it != content.end() && !it->second.is_null()) next.emplace(key, it->second);
    }
    Json object = Json::object();
    for (const auto& [name, value] : next) object[name] = value;
    {
        // The lock must end with this block: rebuild() goes through value(), which takes the same
        // non-recursive mutex.
        std::lock_guard lock(mutex_);
        raw_ = std::move(next);
    }
    // dump() throws on text that is not valid UTF-8; the new content still takes effect for this
    // run.
    try {
        settings_.setData(storedKey, object.dump());
    } catch (const Json::exception&) {
        // Kept in memory only; the stored copy stays as it was.
    }
    if (settings_.contains(dismissedKey)) storeDismissed(dismissed(), member(object, "banners"));
    rebuild();
    // Queued even on the object's own thread, so listeners run after replace() has returned; a
    // call still waiting when the object is destroyed is dropped.
    QMetaObject::invokeMethod(
        this, [this] { emit changed(); }, Qt::QueuedConnection);
}

// Returns a copy, so callers can hold references into it after the lock is gone. An absent member
// comes back as null.
Json RemoteContent::value(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto it = raw_.find(name);
    return it == raw_.end() ? Json() : it->second;
}

void RemoteContent::rebuild() {
    features_.replace(parseFeatures(value("features")));
    strings_.replace(value("strings"));
}

std::optional<std::vector<RemoteContent::Link>> RemoteContent::links() const {
    const Json list = value("links");
    if (!list.is_array()) return std::nullopt;
    const std::string code = language();
    std::vector<Link> out;
    for (const Json& element : list) {
        if (!element.is_object()) continue;
        auto id = safe(stringOf(member(element, "id")));
        if (!id) continue;
        const auto placement = stringOf(member(element, "placement"));
        if (placement != "support" && placement != "legal") continue;
        auto url = httpsURL(member(element, "url"));
        if (!url) continue;
        auto title = text(member(element, "titles"), code);
        if (!title) continue;
        // The subtitle may be a per-language object or one plain string; text() gives nothing for
        // a string, so that form is tried second. A link without one is kept.
        const Json& subtitleValue = member(element, "subtitle");
        auto subtitle = text(subtitleValue, code);
        if (!subtitle) subtitle = safe(stringOf(subtitleValue));
        out.push_back({std::move(*id), std::string(*placement), std::move(*url), std::move(*title),
                       std::move(subtitle)});
    }
    return out;
}

std::optional<std::vector<RemoteContent::Link>> RemoteContent::links(
    std::string_view placement) const {
    auto all = links();
    if (!all) return std::nullopt;
    std::erase_if(*all, [&](const Link& link) { return link.placement != placement; });
    return all;
}

// An element needs an id, a known kind and a title; without one of them it is skipped. The
// server's order is kept, and currentBanner() relies on it to settle ties.
std::vector<RemoteContent::Banner> RemoteContent::banners() const {
    const Json list = value("banners");
    std::vector<Banner> out;
    if (!list.is_array()) return out;
    const std::string code = language();
    for (const Json& element : list) {
        auto id = bannerId(element);
        if (!id) continue;
        const auto kindText = stringOf(member(element, "kind"));
        const auto kind = kindText ? kindOf(*kindText) : std::nullopt;
        if (!kind) continue;
        auto title = text(member(element, "titles"), code);
        if (!title) continue;

        Banner banner;
        banner.id = std::move(*id);
        banner.kind = *kind;
        banner.title = std::move(*title);

        const Json& action = member(element, "action");
        if (action.is_object()) {
            banner.actionLabel = text(member(action, "labels"), code);
            const auto type = stringOf(member(action, "type"));
            using Type = Banner::Action::Type;
            if (type == "url") {
                if (auto url = httpsURL(member(action, "url")))
                    banner.action = {Type::url, std::move(*url)};
            } else if (type == "tariffs") {
                banner.action.type = Type::tariffs;
            } else if (type == "update") {
                banner.action.type = Type::update;
            }
            // An action without a label is reset to Type::none. The reverse can occur: an unknown
            // type or a refused URL leaves the type none with the label set, so test the type.
            if (!banner.actionLabel) banner.action = {};
        }

        const Json& priority = member(element, "priority");
        // Unsigned numbers also pass is_number_integer(), and one above the signed maximum would
        // change its value in the conversion. 9223372036854775808 is ignored and the priority
        // stays 0, as for 1.5.
        if (priority.is_number_integer() &&
            (!priority.is_number_unsigned() ||
             priority.get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            banner.priority = priority.get<std::int64_t>();
        banner.text = text(member(element, "texts"), code);
        if (const auto starts = stringOf(member(element, "starts_at")))
            banner.startsAt = parseInternetDateTime(*starts);
        if (const auto ends = stringOf(member(element, "ends_at")))
            banner.endsAt = parseInternetDateTime(*ends);
        const auto plan = stringOf(member(element, "plan"));
        if (plan == "free" || plan == "paid") banner.plan = std::string(*plan);
        if (const Json& dismissible = member(element, "dismissible"); dismissible.is_boolean())
            banner.dismissible = dismissible.get<bool>();
        out.push_back(std::move(banner));
    }
    return out;
}

std::optional<RemoteContent::Banner> RemoteContent::currentBanner(
    std::string_view plan, core::Clock::TimePoint now) const {
    const auto hidden = dismissed();
    std::optional<Banner> choice;
    for (auto& banner : banners()) {
        // The window includes its start and excludes its end: from 10:00 to 11:00 the banner shows
        // at 10:00 but not at 11:00.
        if (banner.startsAt && *banner.startsAt > now) continue;
        if (banner.endsAt && *banner.endsAt <= now) continue;
        if (banner.plan != "any" && banner.plan != plan) continue;
        if (std::find(hidden.begin(), hidden.end(), banner.id) != hidden.end()) continue;
        // Only a strictly higher priority replaces the choice: for 5, 7, 7 the second banner wins.
        // The vector was built for this call, so its elements may be moved out.
        if (!choice || banner.priority > choice->priority) choice = std::move(banner);
    }
    return choice;
}

std::optional<RemoteContent::Banner> RemoteContent::currentBanner(std::string_view plan) const {
    return currentBanner(plan, clock_.now());
}

std::vector<std::string> RemoteContent::dismissed() const {
    std::vector<std::string> ids;
    const auto bytes = settings_.data(dismissedKey);
    if (!bytes) return ids;
    const auto stored = Json::parse(*bytes, nullptr, false);
    if (!stored.is_array()) return ids;
    for (const Json& id : stored)
        if (id.is_string()) ids.push_back(id.get<std::string>());
    return ids;
}

void RemoteContent::dismissBanner(std::string_view id) {
    auto ids = dismissed();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
    // The new id is filtered too: one that is not among the current banners is not stored.
    storeDismissed(std::move(ids), value("banners"));
    // Emitted inside the call, not queued as in replace(), and also when the id was already
    // dismissed.
    emit changed();
}

void RemoteContent::storeDismissed(std::vector<std::string> ids, const Json& banners) {
    // Stays empty when `banners` is no array, and then the whole list of dismissals is cleared.
    std::vector<std::string> known;
    if (banners.is_array())
        for (const Json& element : banners)
            if (auto id = bannerId(element)) known.push_back(std::move(*id));
    std::erase_if(ids, [&](const std::string& dismissedId) {
        return std::find(known.begin(), known.end(), dismissedId) == known.end();
    });
    settings_.setData(dismissedKey, Json(ids).dump());
}

std::optional<RemoteContent::VersionRule> RemoteContent::versionRule() const {
    const Json rule = value("app_version");
    if (!rule.is_object()) return std::nullopt;
    // The fields stand alone: a rule object with nothing usable still gives a rule, with all three
    // absent.
    return VersionRule{
        .min = safe(stringOf(member(rule, "min"))),
        .recommended = safe(stringOf(member(rule, "recommended"))),
        .message = text(member(rule, "messages"), language()),
    };
}

std::optional<std::string> RemoteContent::text(const Json& value, std::string_view code) {
    if (!value.is_object()) return std::nullopt;
    const std::string server = serverCode(code);
    // The views point into `code` and `server`, so both must live until the search ends. For "nb"
    // the order is "nb", "no", "en"; for "pt-BR" it is "pt-BR" twice, "pt", "en".
    std::vector<std::string_view> candidates{code, server};
    if (server != "zh-TW") {
        const auto primary = std::string_view(server).substr(0, server.find('-'));
        if (primary != server) candidates.push_back(primary);
    }
    candidates.push_back("en");
    for (const auto candidate : candidates) {
        if (auto found = safe(stringOf(member(value, candidate)))) return found;
    }
    return std::nullopt;
}

// RemoteStrings::value() uses this mapping too, so a change here affects content texts and
// overrides alike. Unlisted codes pass unchanged.
std::string RemoteContent::serverCode(std::string_view code) {
    if (code == "zh-Hant") return "zh-TW";
    if (code == "zh-Hans") return "zh-CN";
    if (code == "nb") return "no";
    if (code == "pt-PT") return "pt";
    if (code == "sr-Latn") return "sr";
    return std::string(code);
}

std::optional<std::string> RemoteContent::safe(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto clean = trimmedUnicode(*text);
    // Text with an angle bracket is refused whole, not stripped: "a < b" gives nothing.
    if (clean.empty() || clean.find_first_of("<>") != std::string_view::npos) return std::nullopt;
    return std::string(clean);
}

std::optional<std::string> RemoteContent::httpsURL(const Json& value) {
    auto clean = safe(stringOf(value));
    if (!clean) return std::nullopt;
    const QUrl url(QString::fromStdString(*clean), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return clean;
}

// Tells whether `a` is strictly lower, so equal versions give false. "2.5b" against "2.1" compares
// 0 with 1 in the second part and counts as lower.
bool RemoteContent::isVersion(std::string_view a, std::string_view lowerThan) {
    const auto left = versionParts(a);
    const auto right = versionParts(lowerThan);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const auto x = i < left.size() ? left[i] : 0;
        const auto y = i < right.size() ? right[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

std::optional<std::map<std::string, bool>> RemoteContent::parseFeatures(const Json& features) {
    if (!features.is_object()) return std::nullopt;
    std::map<std::string, bool> switches;
    // Non-boolean members are dropped one by one here, because RemoteFeatures::isOn() falls back
    // for the whole stored set if it holds one.
    for (const auto& [key, value] : features.items())
        if (value.is_boolean()) switches.emplace(key, value.get<bool>());
    return switches;
}

}  // namespace nimbra::data
