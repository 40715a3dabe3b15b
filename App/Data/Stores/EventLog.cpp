/*
 * Keeps a bounded journal of events as one JSON array under a single settings key. No copy stays
 * in memory: add() reads the whole journal, appends, trims and writes it back, all under one lock
 * that entries() and clear() also take. Changes are announced by a queued didChange signal once
 * the lock is released. Exported lines use the fallback texts of the localization provider.
 */
#include "App/Data/Stores/EventLog.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUuid>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/ProcessWide.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "Shared/Base/JsonCoding.hpp"

namespace nimbra::data {

namespace {

// Indexed by the numeric value of the kind, so the order must follow the enumerators. These texts
// are also what the journal stores: after renaming one, entries saved under the old text no longer
// decode and are dropped.
constexpr std::array<std::string_view, 10> kindTexts = {
    "connecting",  "connected",   "disconnected", "reconnecting", "server_switch",
    "no_internet", "kill_switch", "sub_ended",    "failed",       "updated",
};

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The canonical 8-4-4-4-12 text, upper-cased; absent for anything else.
std::optional<std::string> canonicalUuid(std::string text) {
    if (text.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i])) return std::nullopt;
        if (text[i] >= 'a' && text[i] <= 'f') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
    return text;
}

// Throws on the first missing or invalid required field, and loadLocked() then loses only this
// entry. The argument may be absent.
EventLog::Entry decodeEntry(const Json& json) {
    const Json& o = expectObject(json);
    const auto malformed = [](const char* what) {
        return DecodeError(DecodeError::Kind::dataCorrupted, what);
    };
    auto id = canonicalUuid(decodeRequired<std::string>(o, "id"));
    if (!id) throw malformed("invalid UUID");
    const auto date = core::fromSecondsSinceReferenceDate(decodeRequired<double>(o, "date"));
    if (!date) throw malformed("date out of range");
    const auto kind = EventLog::kindFromText(decodeRequired<std::string>(o, "kind"));
    if (!kind) throw malformed("unknown kind");
    return EventLog::Entry{std::move(*id), *date, *kind, decodeOptional<std::string>(o, "arg")};
}

Json encodeEntry(const EventLog::Entry& entry) {
    Json out = Json::object();
    encodeRequired(out, "id", entry.id);
    encodeRequired(out, "date", core::secondsSinceReferenceDate(entry.date));
    encodeRequired(out, "kind", std::string(EventLog::kindText(entry.kind)));
    encodeOptional(out, "arg", entry.arg);
    return out;
}

ProcessWide<EventLog>& sharedSlot() {
    static ProcessWide<EventLog> slot([] {
        struct Holder {
            std::shared_ptr<KeyValueStore> defaults = standardDefaults();
            EventLog log{*defaults};
        };
        // The returned pointer addresses the log but shares ownership of the whole holder, so the
        // settings store lives as long as anyone holds the log. The log is declared second and
        // therefore destroyed before the store it refers to.
        const auto holder = std::make_shared<Holder>();
        return std::shared_ptr<EventLog>(holder, &holder->log);
    });
    return slot;
}

}  // namespace

// kindFromText() searches only this list, so a kind left out of it could be written but not read
// back.
const std::array<EventLog::Kind, 10> EventLog::allKinds = {
    Kind::connecting, Kind::connected,  Kind::disconnected, Kind::reconnecting, Kind::serverSwitch,
    Kind::noInternet, Kind::killSwitch, Kind::subEnded,     Kind::failed,       Kind::updated,
};

std::string_view EventLog::kindText(Kind kind) {
    return kindTexts[static_cast<std::size_t>(kind)];
}

std::optional<EventLog::Kind> EventLog::kindFromText(std::string_view text) {
    for (const Kind kind : allKinds) {
        if (kindText(kind) == text) return kind;
    }
    return std::nullopt;
}

EventLog::EventLog(KeyValueStore& defaults, const core::Clock& clock, QObject* parent)
    : QObject(parent), defaults_(defaults), clock_(clock) {
    // The notice is delivered on this object's thread, which must be the main thread.
    if (parent == nullptr && QCoreApplication::instance() != nullptr) {
        // Only an object without a parent is moved, because Qt refuses to move one that has a
        // parent.
        moveToThread(QCoreApplication::instance()->thread());
    }
}

void EventLog::add(Kind kind, std::optional<std::string> arg) {
    {
        std::lock_guard guard(lock_);
        std::vector<Entry> entries = loadLocked();
        const auto now = clock_.now();
        // Only the newest entry is compared, and a skipped repeat does not renew its date. With
        // the same event at 0, 4 and 8 seconds, the second is skipped and the third kept, being 8
        // seconds after the first. A different event in between also lets the repeat through.
        if (!entries.empty()) {
            const Entry& newest = entries.back();
            if (newest.kind == kind && newest.arg == arg &&
                now - newest.date < std::chrono::seconds(5))
                return;
        }
        // Upper case, as canonicalUuid() returns it, so an entry has the same id after being
        // stored and read.
        const QByteArray uuid = QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
        entries.push_back(Entry{uuid.toStdString(), now, kind, std::move(arg)});
        // The oldest entries are at the front and go first, as many as exceed the limit.
        if (entries.size() > maxEntries) {
            entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(
                                                                 entries.size() - maxEntries));
        }
        // The whole array is rewritten, so stored entries that failed to decode in loadLocked()
        // disappear from the settings here.
        Json array = Json::array();
        for (const Entry& entry : entries) array.push_back(encodeEntry(entry));
        defaults_.setData(storeKey, compactText(array));
    }
    post();
}

void EventLog::noteLaunch(std::string_view version) {
    const auto previous = defaults_.string(lastVersionKey);
    defaults_.setString(lastVersionKey, version);
    // A first launch has nothing to compare with and adds no event. Going from "1.0" to "1.1" adds
    // one with the argument "1.1"; any difference counts, a step back included.
    if (!previous || *previous == version) return;
    add(Kind::updated, std::string(version));
}

std::vector<EventLog::Entry> EventLog::entries() {
    std::lock_guard guard(lock_);
    return loadLocked();
}

void EventLog::clear() {
    {
        std::lock_guard guard(lock_);
        defaults_.remove(storeKey);
    }
    post();
}

std::vector<std::string> EventLog::exportLines(const LocalizationProvider& l10n) {
    // Works on a copy, so the lock is not held while the lines are formatted.
    const std::vector<Entry> all = entries();
    std::vector<std::string> lines;
    lines.reserve(all.size());
    for (const Entry& entry : all)
        lines.push_back(AppLog::stamp(entry.date) + "  " + text(entry, l10n));
    return lines;
}

std::string EventLog::text(const Entry& entry, const LocalizationProvider& l10n) {
    // For example, the kind stored as "connected" looks up "log_ev_connected".
    const std::string key = "log_ev_" + std::string(kindText(entry.kind));
    const std::string english = l10n.fallbackString(key);
    if (!entry.arg) return english;
    return formatLocalized(english, english, {*entry.arg});
}

// The caller must hold the lock.
std::vector<EventLog::Entry> EventLog::loadLocked() {
    const auto data = defaults_.data(storeKey);
    if (!data) return {};
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and so reads as an empty journal.
    const Json json = Json::parse(*data, nullptr, false);
    if (!json.is_array()) return {};
    // An entry that no longer decodes is dropped on its own; the rest of the journal stays.
    return decodeLossyListWith<Entry>(json, &decodeEntry);
}

void EventLog::post() {
    // Queued even when called on the object's own thread, so listeners run later from the event
    // loop, outside the lock, and can call entries() without deadlock.
    QMetaObject::invokeMethod(
        this, [this] { emit didChange(); }, Qt::QueuedConnection);
}

std::shared_ptr<EventLog> EventLog::shared() {
    return sharedSlot().get();
}

void EventLog::install(std::shared_ptr<EventLog> log) {
    sharedSlot().set(std::move(log));
}

}  // namespace nimbra::data
