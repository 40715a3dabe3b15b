#include "App/Data/Stores/SettingsStore.hpp"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "Shared/Base/PrivatePath.hpp"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

namespace nimbra::data {

namespace {

QString qKey(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

bool isBytes(const QVariant& v) {
    return v.typeId() == QMetaType::QByteArray;
}

// The INI file keeps bytes typed but turns every scalar into text when read back; the typed
// reads below therefore accept both the value as written and its text form.
std::optional<double> toNumber(const QVariant& v) {
    if (!v.isValid() || isBytes(v)) return std::nullopt;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (ok) return d;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        if (s == QLatin1String("true")) return 1.0;
        if (s == QLatin1String("false")) return 0.0;
    }
    return std::nullopt;
}

// The suite holds the cached profile, services, purchases, balances and account notices: its file
// is made 0600 in a 0700 folder before QSettings first writes it. QSettings writes through
// QSaveFile, which gives the new file the permissions of the one it replaces, so the file stays
// 0600 from then on. An existing folder or file with wider access is narrowed, with a warning.
void preparePrivateFile(const QString& filePath) {
    const std::filesystem::path file = QFileInfo(filePath).absoluteFilePath().toStdString();
    const auto folder = PrivatePath::ensureFolder(file.parent_path());
    if (!folder.narrowed.empty()) {
        qWarning("settings: narrowed the access of %s from %s", file.parent_path().c_str(),
                 folder.narrowed.c_str());
    }
    if (!folder.ok) return;
    const auto made = PrivatePath::ensureFile(file);
    if (!made.narrowed.empty()) {
        qWarning("settings: narrowed the access of %s from %s", file.c_str(),
                 made.narrowed.c_str());
    }
}

}  // namespace

SettingsStore::SettingsStore(const QString& filePath) {
    preparePrivateFile(filePath);
    // Taken before the read: a change in between makes the stamp stale, never the contents.
    const auto before = stampOf(filePath);
    settings_ = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    if (settings_->status() == QSettings::NoError) synced_ = before;
}

std::optional<SettingsStore::FileStamp> SettingsStore::stampLocked() const {
    return stampOf(settings_->fileName());
}

std::optional<SettingsStore::FileStamp> SettingsStore::stampOf(const QString& filePath) {
    struct stat st {};
    if (::stat(QFile::encodeName(filePath).constData(), &st) != 0) return std::nullopt;
    return FileStamp{
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool SettingsStore::holdsLocked(const QString& key, const QVariant& value) const {
    if (!synced_) return false;
    const QVariant held = settings_->value(key);
    // Same type only: a scalar read back from the file is text, and is written anew.
    if (!held.isValid() || held.typeId() != value.typeId() || held != value) return false;
    // Another writer (or a removal) since then: the file may hold something else now.
    return stampLocked() == synced_;
}

void SettingsStore::setLocked(const QString& key, const QVariant& value) {
    if (holdsLocked(key, value)) return;
    settings_->setValue(key, value);
    syncLocked();
}

void SettingsStore::syncLocked() {
    // Made again should it have been removed since: a missing file would be written 0644.
    preparePrivateFile(settings_->fileName());
    settings_->sync();
    // Taken after the write, as QSettings takes its own: a writer slipping in between goes
    // unnoticed by both.
    if (settings_->status() == QSettings::NoError)
        synced_ = stampLocked();
    else
        synced_.reset();
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/eu.nimbra-vpn.mac/eu.nimbra-vpn.mac.conf");
}

std::shared_ptr<SettingsStore> SettingsStore::standard() {
    static const auto store = std::make_shared<SettingsStore>(standardPath());
    return store;
}

QString SettingsStore::filePath() const {
    std::lock_guard lock(mutex_);
    return settings_->fileName();
}

bool SettingsStore::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return settings_->contains(qKey(key));
}

std::optional<std::string> SettingsStore::data(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(qKey(key));
    if (!isBytes(v)) return std::nullopt;
    const QByteArray bytes = v.toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<std::string> SettingsStore::string(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(qKey(key));
    if (!v.isValid() || isBytes(v) || !v.canConvert<QString>()) return std::nullopt;
    return v.toString().toStdString();
}

std::optional<double> SettingsStore::doubleValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return toNumber(settings_->value(qKey(key)));
}

std::optional<std::int64_t> SettingsStore::integer(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(qKey(key));
    if (!v.isValid() || isBytes(v)) return std::nullopt;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (ok) return n;
    const auto d = toNumber(v);
    if (!d || !std::isfinite(*d) || *d <= -9223372036854775808.0 || *d >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(*d);
}

std::optional<bool> SettingsStore::boolean(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto d = toNumber(settings_->value(qKey(key)));
    if (!d) return std::nullopt;
    return *d != 0.0;
}

void SettingsStore::setData(std::string_view key, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    setLocked(qKey(key), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void SettingsStore::setString(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    setLocked(qKey(key), qKey(value));
}

void SettingsStore::setDouble(std::string_view key, double value) {
    std::lock_guard lock(mutex_);
    setLocked(qKey(key), value);
}

void SettingsStore::setInteger(std::string_view key, std::int64_t value) {
    std::lock_guard lock(mutex_);
    setLocked(qKey(key), static_cast<qlonglong>(value));
}

void SettingsStore::setBool(std::string_view key, bool value) {
    std::lock_guard lock(mutex_);
    setLocked(qKey(key), value);
}

void SettingsStore::remove(std::string_view key) {
    // QSettings reads an empty key as "every key".
    if (key.empty()) return;
    std::lock_guard lock(mutex_);
    const QString name = qKey(key);
    if (synced_ && !settings_->contains(name)) {
        // remove() also takes every key below this one ("key/…").
        settings_->beginGroup(name);
        const bool nothingBelow = settings_->allKeys().isEmpty();
        settings_->endGroup();
        if (nothingBelow && stampLocked() == synced_) return;
    }
    settings_->remove(name);
    syncLocked();
}

}  // namespace nimbra::data
