/*
 * Maps typed getters and setters onto string keys of a shared key-value store, with a constant
 * table giving the fallback for an absent value. Plain settings go through one reader and one
 * write helper per kind; the helpers compare, store, then emit. The selected server, the mute
 * list, the start-hidden flag and the split tunnel have their own paths, because absence or an odd
 * stored value means something different there. The Qt string wrappers only convert and delegate,
 * so comparison and signal stay in one place. No value is cached here.
 */
#include "App/Data/Settings/AppSettings.hpp"

#include <algorithm>

#include "App/Data/Models/DnsCatalog.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Stores/StoredJson.hpp"

namespace nimbra::app {

namespace {

using Type = AppSettings::Type;

// Each fallback must hold the variant alternative its reader asks for: std::get throws on a
// mismatch, so an Int row needs std::int64_t{0}, not a plain 0. The row count is repeated in the
// return type of table().
constexpr std::array<AppSettings::Row, 14> settingsTable{{
    {keys::killSwitchKey, Type::Bool, false},
    {keys::autoConnectKey, Type::Bool, false},
    {keys::portHoppingKey, Type::Bool, false},
    {keys::dnsResolverKey, Type::String, std::string_view(data::DnsCatalog::kDefaultId)},
    {keys::selectedServerKey, Type::String, std::string_view()},
    {keys::competingVpnMutedKey, Type::Json, std::string_view("[]")},
    {keys::trafficLevelKey, Type::Int, std::int64_t{0}},
    {keys::dnsCheckHostKey, Type::String, AppSettings::defaultDnsCheckHost},
    {keys::startHiddenKey, Type::Bool, true},
    {keys::splitTunnelKey, Type::Json, std::string_view("{}")},
    {keys::automaticChecksKey, Type::Bool, true},
    {keys::intervalKey, Type::Int, AppSettings::defaultUpdateInterval},
    {keys::menuBarExtraKey, Type::Bool, true},
    {keys::langKey, Type::String, std::string_view()},
}};

// A key without a row would dereference a null pointer here, so a new setting needs its row before
// a reader uses its key.
const AppSettings::Row& rowOf(std::string_view key) {
    // Every caller passes a key of the table.
    return *AppSettings::row(key);
}

// Reads the bytes as UTF-8, the encoding toStdString() produces in the setters, so text survives
// the round trip.
QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

// Gives the list as stored, remarks included. Parsing reports errors by a discarded value instead
// of an exception, and that value is not an array. One wrong item voids the whole list: ["utun3",
// 5] gives an empty list, not ["utun3"].
std::vector<std::string> storedMuteList(const data::KeyValueStore& store) {
    std::vector<std::string> stored;
    if (const auto bytes = store.data(keys::competingVpnMutedKey)) {
        const auto json = data::Json::parse(*bytes, nullptr, false);
        if (json.is_array() && std::all_of(json.begin(), json.end(),
                                           [](const auto& item) { return item.is_string(); }))
            stored = json.get<std::vector<std::string>>();
    }
    return stored;
}

// Cuts each entry at its first " (", so "utun3 (Work)" becomes "utun3". Without a match find()
// returns npos and substr() keeps the whole entry. Order and count stay the same, and entries that
// become equal are not merged.
std::vector<std::string> withoutRemarks(const std::vector<std::string>& names) {
    std::vector<std::string> cleaned;
    cleaned.reserve(names.size());
    for (const auto& entry : names) cleaned.push_back(entry.substr(0, entry.find(" (")));
    return cleaned;
}

}  // namespace

const std::array<AppSettings::Row, 14>& AppSettings::table() {
    return settingsTable;
}

// The pointer leads into the constant table and stays valid for the whole run; an unknown key
// gives nullptr.
const AppSettings::Row* AppSettings::row(std::string_view key) {
    const auto found = std::find_if(settingsTable.begin(), settingsTable.end(),
                                    [&](const Row& row) { return row.key == key; });
    return found == settingsTable.end() ? nullptr : &*found;
}

AppSettings::AppSettings(std::shared_ptr<data::KeyValueStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
    // The cleaned list is written back once, so that the file stops carrying the remarks.
    const auto stored = storedMuteList(*store_);
    // An unreadable value gives two empty lists, which are equal, so it stays in the store
    // untouched. No signal is needed, since nothing can be connected during construction.
    if (const auto cleaned = withoutRemarks(stored); cleaned != stored)
        store_->setData(keys::competingVpnMutedKey, data::Json(cleaned).dump());
}

AppSettings::~AppSettings() = default;

// The argument of value_or is evaluated even when a value is stored, so the key needs a Bool row
// on every call, not just when the fallback is used.
bool AppSettings::boolean(std::string_view key) const {
    return store_->boolean(key).value_or(std::get<bool>(rowOf(key).fallback));
}

std::int64_t AppSettings::integer(std::string_view key) const {
    return store_->integer(key).value_or(std::get<std::int64_t>(rowOf(key).fallback));
}

// A stored empty string is returned as it is; only an absent one leads to the fallback.
std::string AppSettings::text(std::string_view key) const {
    if (auto stored = store_->string(key)) return std::move(*stored);
    return std::string(std::get<std::string_view>(rowOf(key).fallback));
}

// Compares with the effective value, fallback included: writing false to an absent "kill_switch"
// stores and announces nothing. The store is written before the signal, so a slot that calls the
// getter sees the new value.
void AppSettings::writeBool(std::string_view key, bool value, void (AppSettings::*changed)()) {
    if (boolean(key) == value) return;
    store_->setBool(key, value);
    emit(this->*changed)();
}

// Writing 86400 to an absent "update_check_interval" leaves the key absent, so that setting keeps
// following the default in the table.
void AppSettings::writeInt(std::string_view key, std::int64_t value,
                           void (AppSettings::*changed)()) {
    if (integer(key) == value) return;
    store_->setInteger(key, value);
    emit(this->*changed)();
}

void AppSettings::writeText(std::string_view key, const std::string& value,
                            void (AppSettings::*changed)()) {
    if (text(key) == value) return;
    store_->setString(key, value);
    emit(this->*changed)();
}

bool AppSettings::killSwitch() const {
    return boolean(keys::killSwitchKey);
}

void AppSettings::setKillSwitch(bool on) {
    writeBool(keys::killSwitchKey, on, &AppSettings::killSwitchChanged);
}

bool AppSettings::autoConnect() const {
    return boolean(keys::autoConnectKey);
}

void AppSettings::setAutoConnect(bool on) {
    writeBool(keys::autoConnectKey, on, &AppSettings::autoConnectChanged);
}

bool AppSettings::portHopping() const {
    return boolean(keys::portHoppingKey);
}

void AppSettings::setPortHopping(bool on) {
    writeBool(keys::portHoppingKey, on, &AppSettings::portHoppingChanged);
}

std::string AppSettings::dnsResolverId() const {
    return text(keys::dnsResolverKey);
}

void AppSettings::setDnsResolverId(const std::string& id) {
    writeText(keys::dnsResolverKey, id, &AppSettings::dnsResolverIdChanged);
}

// Goes past text(), which would turn an absent key into "" and lose the difference between no
// choice and a stored empty string.
std::optional<std::string> AppSettings::selectedServerId() const {
    return store_->string(keys::selectedServerKey);
}

void AppSettings::setSelectedServerId(const std::optional<std::string>& id) {
    if (selectedServerId() == id) return;
    // Clearing removes the key instead of storing "", so the getter gives nullopt again.
    if (id)
        store_->setString(keys::selectedServerKey, *id);
    else
        store_->remove(keys::selectedServerKey);
    emit selectedServerIdChanged();
}

std::vector<std::string> AppSettings::competingVpnMuted() const {
    return withoutRemarks(storedMuteList(*store_));
}

void AppSettings::setCompetingVpnMuted(const std::vector<std::string>& names) {
    // Compares with the raw list, not with the getter's cleaned one: if the store holds "utun3
    // (Work)" and the caller passes "utun3", the two differ and the clean name is written. Order
    // and duplicates count as differences.
    if (storedMuteList(*store_) == names) return;
    store_->setData(keys::competingVpnMutedKey, data::Json(names).dump());
    emit competingVpnMutedChanged();
}

std::int64_t AppSettings::trafficNotifiedLevel() const {
    return integer(keys::trafficLevelKey);
}

void AppSettings::setTrafficNotifiedLevel(std::int64_t level) {
    writeInt(keys::trafficLevelKey, level, &AppSettings::trafficNotifiedLevelChanged);
}

std::string AppSettings::dnsCheckHost() const {
    return text(keys::dnsCheckHostKey);
}

void AppSettings::setDnsCheckHost(const std::string& host) {
    writeText(keys::dnsCheckHostKey, host, &AppSettings::dnsCheckHostChanged);
}

bool AppSettings::startHidden() const {
    // Absent and non-boolean values end here as true; only a value that reads as false goes on to
    // the text check.
    if (store_->boolean(keys::startHiddenKey).value_or(true)) return true;
    // The settings file reads numbers leniently as booleans; a number 0 is not a stored false.
    const auto text = store_->string(keys::startHiddenKey);
    // A stored false has the text "false" and gives false. A number 0 also read as false above,
    // but its text differs, so the result is true. A value with no string form keeps its false
    // reading.
    return text && *text != "false";
}

void AppSettings::setStartHidden(bool on) {
    // Compares through startHidden() rather than writeBool(): with a number 0 stored the getter
    // says true, so switching off writes a real false instead of being skipped as unchanged.
    if (startHidden() == on) return;
    store_->setBool(keys::startHiddenKey, on);
    emit startHiddenChanged();
}

// A value that does not load gives a default-constructed set; the "{}" of the table is not
// consulted here.
data::SplitTunnel AppSettings::splitTunnel() const {
    return data::loadJson<data::SplitTunnel>(*store_, keys::splitTunnelKey)
        .value_or(data::SplitTunnel{});
}

void AppSettings::setSplitTunnel(const data::SplitTunnel& set) {
    if (splitTunnel() == set) return;
    // Announced only when saving reports success, so listeners are not told of a set that was not
    // stored.
    if (data::saveJson(*store_, keys::splitTunnelKey, set)) emit splitTunnelChanged();
}

bool AppSettings::automaticUpdateChecks() const {
    return boolean(keys::automaticChecksKey);
}

void AppSettings::setAutomaticUpdateChecks(bool on) {
    writeBool(keys::automaticChecksKey, on, &AppSettings::automaticUpdateChecksChanged);
}

std::int64_t AppSettings::updateCheckInterval() const {
    return integer(keys::intervalKey);
}

void AppSettings::setUpdateCheckInterval(std::int64_t seconds) {
    writeInt(keys::intervalKey, seconds, &AppSettings::updateCheckIntervalChanged);
}

bool AppSettings::menuBarExtra() const {
    return boolean(keys::menuBarExtraKey);
}

void AppSettings::setMenuBarExtra(bool on) {
    writeBool(keys::menuBarExtraKey, on, &AppSettings::menuBarExtraChanged);
}

std::string AppSettings::language() const {
    return text(keys::langKey);
}

void AppSettings::setLanguage(const std::string& code) {
    writeText(keys::langKey, code, &AppSettings::languageChanged);
}

QString AppSettings::dnsResolverIdText() const {
    return qText(dnsResolverId());
}

void AppSettings::setDnsResolverIdText(const QString& id) {
    setDnsResolverId(id.toStdString());
}

QString AppSettings::selectedServerIdText() const {
    return qText(selectedServerId().value_or(std::string()));
}

// An empty text stands for no choice, mirroring the getter above, which shows nullopt as "". An
// empty id therefore cannot be stored through the property.
void AppSettings::setSelectedServerIdText(const QString& id) {
    setSelectedServerId(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
}

QStringList AppSettings::competingVpnMutedList() const {
    QStringList out;
    for (const auto& name : competingVpnMuted()) out.push_back(qText(name));
    return out;
}

void AppSettings::setCompetingVpnMutedList(const QStringList& names) {
    std::vector<std::string> list;
    list.reserve(std::size_t(names.size()));
    for (const auto& name : names) list.push_back(name.toStdString());
    setCompetingVpnMuted(list);
}

QString AppSettings::dnsCheckHostText() const {
    return qText(dnsCheckHost());
}

void AppSettings::setDnsCheckHostText(const QString& host) {
    setDnsCheckHost(host.toStdString());
}

QString AppSettings::languageText() const {
    return qText(language());
}

void AppSettings::setLanguageText(const QString& code) {
    setLanguage(code.toStdString());
}

}  // namespace nimbra::app
