/*
 * Keeps the newest log lines in memory and saves them as one sealed file. New lines gather in
 * unread_ until the file is first needed, then both merge into cache_. A write arms a single-shot
 * timer, and the flush it triggers rewrites the whole file. lock_ guards this state, and the
 * methods ending in Locked expect it to be held.
 */
#include "App/Data/Stores/AppLog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/ProcessWide.hpp"
#include "App/Data/Stores/SealedBox.hpp"
#include "App/Data/Stores/SecretKey.hpp"
#include "App/Data/Stores/SecretStore.hpp"
#include "Shared/Base/PrivatePath.hpp"
#include "Shared/Base/Text.hpp"

namespace nimbra::data {

namespace {

// Keys of earlier forms of the log; their contents are never read.
constexpr std::string_view legacyKeys[] = {"appLog", "app_log_v2"};

// All or nothing: text that does not parse, is not an array or holds one non-string item gives no
// lines.
std::vector<std::string> decodeLines(std::string_view plain) {
    const auto json = nlohmann::json::parse(plain, nullptr, false);
    if (!json.is_array()) return {};
    std::vector<std::string> lines;
    lines.reserve(json.size());
    for (const auto& item : json) {
        if (!item.is_string()) return {};
        lines.push_back(item.get<std::string>());
    }
    return lines;
}

void keepLastLines(std::vector<std::string>& lines) {
    // Also keeps the unsigned subtraction below from wrapping. With maxLines + 3 lines, the first
    // three, the oldest, are dropped.
    if (lines.size() <= AppLog::maxLines) return;
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - AppLog::maxLines));
}

ProcessWide<AppLog>& sharedSlot() {
    static ProcessWide<AppLog> slot([] {
        struct Holder {
            std::shared_ptr<KeyValueStore> defaults = standardDefaults();
            AppLog log{SecretStore::system(), *defaults, AppLog::defaultFile()};
        };
        const auto holder = std::make_shared<Holder>();
        // Points at the log but owns the whole Holder, so the defaults the log refers to live as
        // long as it does. They are declared first, hence destroyed last, because the log's final
        // flush may still use them.
        return std::shared_ptr<AppLog>(holder, &holder->log);
    });
    return slot;
}

}  // namespace

AppLog::AppLog(SecretStore& secrets, KeyValueStore& defaults, std::filesystem::path file,
               const core::Clock& clock)
    : secrets_(secrets),
      defaults_(defaults),
      file_(std::move(file)),
      clock_(clock),
      flushTimer_(std::make_unique<QTimer>()) {
    // A wait the log's readers never see: wall time, not the clock's.
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(flushDelay);
    QObject::connect(flushTimer_.get(), &QTimer::timeout, [this] { flush(); });
}

AppLog::~AppLog() {
    // Its pending starts, posted from other threads, go with it.
    flushTimer_.reset();
    std::lock_guard guard(lock_);
    flushLocked();
}

std::string AppLog::stamp(core::Clock::TimePoint when) {
    return nimbra::text::utcTimestamp(when, nimbra::text::UtcPrecision::seconds);
}

std::string AppLog::lineStamp(core::Clock::TimePoint when) {
    return nimbra::text::utcTimestamp(when);
}

std::filesystem::path AppLog::defaultFile() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return std::filesystem::path(base.toStdString()) / "eu.nimbra-vpn.mac" / "app-log.enc";
}

std::shared_ptr<AppLog> AppLog::shared() {
    return sharedSlot().get();
}

void AppLog::install(std::shared_ptr<AppLog> log) {
    sharedSlot().set(std::move(log));
}

void AppLog::write(std::string_view text) {
    std::string line = lineStamp(clock_.now());
    line += "  ";
    line += text;
    bool schedule = false;
    {
        std::lock_guard guard(lock_);
        // Writing never reads the file; before the first load the line just waits in unread_.
        std::vector<std::string>& lines = cache_ ? *cache_ : unread_;
        lines.push_back(std::move(line));
        keepLastLines(lines);
        dirty_ = true;
        // Only the first write after a flush gets true, so later ones do not restart the timer and
        // a steady stream cannot postpone the save.
        schedule = !std::exchange(flushDue_, true);
    }
    // Outside the lock, because flush() takes it itself.
    if (schedule && !scheduleFlush()) flush();
}

void AppLog::flush() {
    std::lock_guard guard(lock_);
    flushLocked();
}

void AppLog::clear() {
    std::lock_guard guard(lock_);
    // An empty cache counts as loaded, so the old contents are not read back, and with dirty_
    // false a timer still pending saves nothing.
    cache_.emplace();
    unread_.clear();
    dirty_ = false;
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

std::vector<std::string> AppLog::lines() {
    std::lock_guard guard(lock_);
    return loadLocked();
}

std::vector<std::string>& AppLog::loadLocked() {
    if (cache_) return *cache_;
    for (const auto legacy : legacyKeys) {
        if (defaults_.contains(legacy)) defaults_.remove(legacy);
    }
    std::vector<std::string> lines;
    // Asked for before the file is read, since keyLocked() removes a file that a newly made key
    // could not open.
    if (const auto& key = keyLocked()) {
        if (const auto box = PrivatePath::readFile(file_)) {
            if (const auto plain = SealedBox::open(*key, *box)) lines = decodeLines(*plain);
        }
    }
    // What this run wrote before the file was read comes after what the file held.
    lines.insert(lines.end(), std::make_move_iterator(unread_.begin()),
                 std::make_move_iterator(unread_.end()));
    unread_.clear();
    keepLastLines(lines);
    return cache_.emplace(std::move(lines));
}

void AppLog::flushLocked() {
    flushDue_ = false;
    if (!dirty_) return;
    // Lines that fail to be saved stay in cache_ and go out with the flush that follows the next
    // write().
    dirty_ = false;
    persistLocked(loadLocked());
}

bool AppLog::scheduleFlush() {
    QTimer* timer = flushTimer_.get();
    // Without an event dispatcher in its thread the timer would never fire; false makes write()
    // flush directly.
    if (!QAbstractEventDispatcher::instance(timer->thread())) return false;
    if (QThread::currentThread() == timer->thread()) {
        timer->start();
    } else {
        // A QTimer must be started in its own thread. As the context object, the timer also takes
        // the queued call with it when deleted.
        QMetaObject::invokeMethod(
            timer, [timer] { timer->start(); }, Qt::QueuedConnection);
    }
    return true;
}

void AppLog::persistLocked(const std::vector<std::string>& lines) {
    const auto& key = keyLocked();
    if (!key) return;
    // Callers may log any bytes; invalid UTF-8 is replaced here, where the default handler would
    // throw.
    const std::string plain =
        nlohmann::json(lines).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto box = SealedBox::seal(*key, plain);
    if (!box) return;
    // The application-data folder: 0700 when made here, like the settings suite's.
    if (!PrivatePath::ensureFolder(file_.parent_path()).ok) return;
    PrivatePath::writePrivateAtomically(file_, *box);
}

const std::optional<std::string>& AppLog::keyLocked() {
    // A failed attempt is remembered too: without a key the log stays in memory and the secret
    // store is not asked again.
    if (keyLoaded_) return key_;
    keyLoaded_ = true;
    SecretKey found = SecretKey::obtain(secrets_, keyService, keyAccount);
    if (found.created) {
        // A file sealed under a lost key can never be opened again.
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
    key_ = std::move(found.key);
    return key_;
}

}  // namespace nimbra::data
