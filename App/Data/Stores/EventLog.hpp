#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "Shared/Qt/Clock.hpp"

namespace nimbra::data {

class KeyValueStore;
class LocalizationProvider;

// The connection journal: at most 200 user-facing entries under the settings key "event_log",
// read afresh by every call. Every change is announced by didChange() on the thread this object
// lives on (the main thread), after the call that made it has returned.
class EventLog : public QObject {
    Q_OBJECT

public:
    enum class Kind {
        connecting,
        connected,
        disconnected,
        reconnecting,
        serverSwitch,
        noInternet,
        killSwitch,
        subEnded,
        failed,
        updated,
    };
    static const std::array<Kind, 10> allKinds;
    static std::string_view kindText(Kind kind);
    static std::optional<Kind> kindFromText(std::string_view text);

    struct Entry {
        std::string id;  // canonical upper-case UUID text
        core::Clock::TimePoint date;
        Kind kind = Kind::connecting;
        std::optional<std::string> arg;

        bool operator==(const Entry&) const = default;
    };

    static constexpr std::size_t maxEntries = 200;
    static constexpr std::string_view storeKey = "event_log";
    static constexpr std::string_view lastVersionKey = "event_log_last_version";
    // The in-process notice this object's didChange() stands for.
    static constexpr std::string_view changedNotice = "eu.nimbra-vpn.mac.eventLogChanged";

    explicit EventLog(KeyValueStore& defaults, const core::Clock& clock = core::Clock::system(),
                      QObject* parent = nullptr);

    // Records an event unless it repeats the newest one within 5 seconds. Any thread.
    void add(Kind kind, std::optional<std::string> arg = std::nullopt);
    // Records `updated` when the version differs from the previous launch's.
    void noteLaunch(std::string_view version);
    std::vector<Entry> entries();
    void clear();
    // One plain line per entry, oldest first: "yyyy-MM-dd HH:mm:ss UTC  " and the entry's text.
    std::vector<std::string> exportLines(const LocalizationProvider& l10n);
    // The English text of an entry (the localization's English bundle), its argument in the
    // "%@" place.
    static std::string text(const Entry& entry, const LocalizationProvider& l10n);

    // The process's journal over standardDefaults(); made on first use unless one was installed.
    // Both must happen on the main thread. Installing nullptr goes back to that default.
    static std::shared_ptr<EventLog> shared();
    static void install(std::shared_ptr<EventLog> log);

signals:
    void didChange();

private:
    std::vector<Entry> loadLocked();
    void post();

    KeyValueStore& defaults_;
    const core::Clock& clock_;
    std::mutex lock_;
};

}  // namespace nimbra::data
