/*
 * Offers, downloads and installs language packs beside the built-in languages. refreshList()
 * fetches the list, publishes it and silently updates installed packs whose version differs;
 * choose() switches at once to a language that is already here, or else downloads its pack first.
 * Both go through download(), which races the request against a time limit and hands the payload
 * to install(), where texts are checked against the English resources before files and index are
 * written. Coroutines hold a copy of alive_, which the destructor sets to false, and look at it
 * after waiting, before they touch members.
 */
#include "App/Data/LanguagePacks.hpp"
#include "Shared/Base/Text.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "App/Core/CancelToken.hpp"
#include "App/Core/Completion.hpp"
#include "App/Data/ApiOperations.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/Data/RemoteContent.hpp"
#include "App/Data/RemoteStrings.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "Shared/Qt/LanguageBundle.hpp"
#include "Shared/Qt/LanguagePackStore.hpp"
#include "Shared/Qt/PropertyList.hpp"

namespace nimbra::data {

namespace {

// A file that is missing, unreadable, unparsable or not a dictionary gives absent, so callers need
// no separate cases.
std::optional<Json> readTable(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) return std::nullopt;
    auto table = plist::parse(bytes.str());
    if (!table || !table->is_object()) return std::nullopt;
    return table;
}

bool hasAngle(std::string_view text) {
    return text.find_first_of("<>") != std::string_view::npos;
}

}  // namespace

// The categories a plural entry may use. stringsdict() both checks the given forms against this
// list and erases the English ones by it.
const std::vector<std::string>& LanguagePacks::pluralForms() {
    static const std::vector<std::string> forms{"zero", "one", "two", "few", "many", "other"};
    return forms;
}

LanguagePacks::LanguagePacks(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    if (!services_.appVersion) services_.appVersion = &Constants::appVersion;
}

// Waiting coroutines share the flag and may outlive this object; they see false and leave without
// touching it.
LanguagePacks::~LanguagePacks() {
    *alive_ = false;
}

QCoro::Task<> LanguagePacks::refreshList() {
    const auto alive = alive_;
    auto requesting = services_.operations.appLanguages();
    auto reply = co_await std::move(requesting);
    // A failed reply leaves the earlier list in place.
    if (!*alive || !reply.ok()) co_return;

    std::vector<Available> kept;
    const std::string version = services_.appVersion();
    for (const auto& item : reply.value()) {
        if (services_.localization.isBuiltin(item.code)) continue;
        std::string name(text::trim(item.name));
        if (name.empty() || hasAngle(name)) continue;
        if (item.minAppVersion && RemoteContent::isVersion(version, *item.minAppVersion)) continue;
        kept.push_back(
            Available{item.code, std::move(name), item.rtl.value_or(false), item.version});
    }
    // Copied, not moved: the loop below goes on over `kept` across its waits, while another
    // refresh may replace available_.
    available_ = kept;
    emit availableChanged();

    for (const auto& pack : kept) {
        // Read anew in each round, since a download rewrites the index during the wait.
        const auto index = services_.store.installed();
        const auto entry = index.find(pack.code);
        // Versions are compared for equality, not order: with "3" installed, an offered "4" and an
        // offered "2" both lead to a download.
        if (entry == index.end() || entry->second.version == pack.version) continue;
        auto downloading = download(pack, true);
        const bool installed = co_await std::move(downloading);
        if (!*alive) co_return;
        if (installed && services_.localization.code() == pack.code) {
            services_.localization.reloadBundle();
        }
    }
}

std::vector<PickerOption> LanguagePacks::pickerOptions() const {
    std::vector<std::pair<std::string, std::string>> offered;
    offered.reserve(available_.size());
    for (const auto& pack : available_) offered.emplace_back(pack.code, pack.name);
    return services_.localization.pickerOptions(offered);
}

void LanguagePacks::choose(const std::string& code) {
    // Counted before any early return, so a built-in choice too makes an earlier download's number
    // out of date.
    const std::uint64_t choice = ++choices_;
    if (services_.localization.isBuiltin(code) || services_.store.bundle(code)) {
        setFailed(std::nullopt);
        services_.localization.set(code);
        return;
    }
    // Set only by a download that is not silent, so a background update does not block a choice.
    if (loading_) return;
    const auto found = std::find_if(available_.begin(), available_.end(),
                                    [&](const Available& pack) { return pack.code == code; });
    if (found == available_.end()) return;
    // Started here and left running; it looks at `alive` before touching this object again.
    [](LanguagePacks* self, Available pack, std::shared_ptr<bool> alive,
       std::uint64_t choice) -> QCoro::Task<> {
        // All values come in as parameters because a coroutine keeps those in its frame; captures
        // would vanish with the lambda at the end of the statement.
        auto downloading = self->download(pack, false);
        const bool installed = co_await std::move(downloading);
        // A later choice (a built-in language, say) stands; the pack stays installed.
        if (*alive && installed && self->choices_ == choice) {
            self->services_.localization.set(pack.code);
        }
    }(this, *found, alive_, choice);
}

QCoro::Task<bool> LanguagePacks::download(Available pack, bool silent) {
    const auto alive = alive_;
    // A silent download leaves the loading and failed codes as they are.
    if (!silent) {
        setLoading(pack.code);
        setFailed(std::nullopt);
    }

    // The request against the timer: whichever ends first decides; a request still running at
    // the limit is cancelled and awaited, so nothing of it outlives this call.
    core::CancelToken cancel;
    core::Completion<std::optional<LanguagePackPayload>> answer;
    auto request =
        [](ApiOperations& operations, Available pack, core::CancelToken cancel,
           core::Completion<std::optional<LanguagePackPayload>> answer) -> QCoro::Task<> {
        auto asking = operations.appLanguagePack(pack.code, pack.version, cancel);
        auto reply = co_await std::move(asking);
        // Both outcomes set the answer, so a failed request ends the wait at once instead of
        // letting it run to the limit.
        if (reply.ok()) {
            answer.set(std::optional<LanguagePackPayload>(reply.value()));
        } else {
            answer.set(std::nullopt);
        }
    }(services_.operations, pack, cancel, answer);
    auto waiting = answer.wait(services_.clock, downloadLimit);
    // Two levels: no outer value means the limit passed, an outer value holding nothing means the
    // request failed, and both filled mean a payload.
    std::optional<std::optional<LanguagePackPayload>> decided = co_await std::move(waiting);
    if (!decided) {
        cancel.cancel();
        co_await std::move(request);
    }
    if (!*alive) co_return false;

    const std::optional<LanguagePackPayload> payload =
        decided ? std::move(*decided) : std::optional<LanguagePackPayload>();
    // A payload for another code is refused before install() writes anything.
    if (payload && payload->code == pack.code && install(*payload, pack)) {
        services_.log.write("language pack " + pack.code + " " + payload->version + " installed");
        if (!silent) setLoading(std::nullopt);
        co_return true;
    }
    // Set before the loading code is cleared, so whoever reacts to loadingChanged already finds
    // the failure.
    if (!silent) setFailed(pack.code);
    services_.log.write("language pack " + pack.code + ": download or check failed");
    if (!silent) setLoading(std::nullopt);
    co_return false;
}

std::map<std::string, std::string> LanguagePacks::validStrings(
    const std::map<std::string, std::string>& strings,
    const std::map<std::string, std::string>& english) {
    std::map<std::string, std::string> accepted;
    // Without English texts nothing can be checked, so nothing is accepted.
    if (english.empty()) return accepted;
    for (const auto& [key, text] : strings) {
        const auto source = english.find(key);
        if (source == english.end()) continue;
        if (text.empty() || hasAngle(text)) continue;
        // The placeholders must equal the English ones: a translation that loses the "%d" of its
        // source is dropped, while the other entries stay.
        if (RemoteStrings::placeholders(text) != RemoteStrings::placeholders(source->second)) {
            continue;
        }
        if (RemoteStrings::hasStrayPercent(text)) continue;
        accepted.emplace(key, text);
    }
    return accepted;
}

Json LanguagePacks::stringsdict(
    const std::map<std::string, std::map<std::string, std::string>>& plurals, const Json& english) {
    Json result = Json::object();
    if (!english.is_object() || english.empty()) return result;
    const auto& forms = pluralForms();
    for (const auto& [key, given] : plurals) {
        const auto entry = english.find(key);
        if (entry == english.end() || !entry->is_object()) continue;
        if (!given.contains("other")) continue;

        std::string variable;
        // Looks for the first member that describes a variable; a member that is plain text is
        // passed by.
        for (const auto& [member, value] : entry->items()) {
            if (value.is_object() && value.contains("NSStringFormatSpecTypeKey")) {
                variable = member;
                break;
            }
        }
        if (variable.empty()) continue;
        const Json& source = (*entry)[variable];
        const auto other = source.find("other");
        if (other == source.end() || !other->is_string()) continue;
        const auto englishOther = RemoteStrings::placeholders(other->get<std::string>());
        const std::set<std::string> allowed(englishOther.begin(), englishOther.end());

        const bool usable = std::all_of(given.begin(), given.end(), [&](const auto& form) {
            const auto& [category, text] = form;
            if (std::find(forms.begin(), forms.end(), category) == forms.end()) return false;
            if (hasAngle(text) || RemoteStrings::hasStrayPercent(text)) return false;
            // A form may leave placeholders out, as "one" can do without its number, but may not
            // add any; one bad form drops the whole key.
            const auto used = RemoteStrings::placeholders(text);
            return std::all_of(used.begin(), used.end(),
                               [&](const std::string& p) { return allowed.contains(p); });
        });
        if (!usable) continue;
        // The "other" form has less freedom: it must carry the same placeholders as in English.
        if (RemoteStrings::placeholders(given.at("other")) != englishOther) continue;

        Json replaced = source;
        // The English forms are erased first, so none is left among the translated ones: English
        // "one" and "other" replaced by "few" and "other" leave no "one". Members such as the
        // format type stay.
        for (const auto& form : forms) replaced.erase(form);
        for (const auto& [category, text] : given) replaced[category] = text;
        Json built = *entry;
        built[variable] = std::move(replaced);
        result[key] = std::move(built);
    }
    return result;
}

bool LanguagePacks::install(const LanguagePackPayload& payload, const Available& item) const {
    if (payload.strings.size() + payload.plurals.size() > maxLanguagePackKeys) return false;
    const std::string version = payload.version.empty() ? item.version : payload.version;
    const auto& store = services_.store;
    const auto dir = store.directory(item.code, version);
    if (!dir) return false;

    const auto& resources = services_.localization.resources();
    const auto strings = validStrings(payload.strings, englishStrings(resources));
    const Json plurals = stringsdict(payload.plurals, englishPlurals(resources));
    // Plurals may come out empty, but a pack without one accepted string is refused before a
    // directory is made.
    if (strings.empty()) return false;

    if (!store.createDirectory(item.code, version)) return false;
    const Json table(strings);
    if (!store.writeFile(item.code, version, shared::LanguageBundle::stringsFile,
                         plist::write(table))) {
        return false;
    }
    if (!store.writeFile(item.code, version, shared::LanguageBundle::pluralsFile,
                         plist::write(plurals))) {
        return false;
    }

    // Reached only after both files are written, so a failed write leaves the index as it was.
    auto index = store.installed();
    if (const auto old = index.find(item.code);
        old != index.end() && old->second.version != version) {
        // Only a different folder: versions may encode alike, and the fresh files live there.
        const auto previous = store.directory(item.code, old->second.version);
        if (previous && *previous != *dir) store.removeDirectory(item.code, old->second.version);
    }
    index[item.code] = shared::InstalledPack{item.code, version, item.name, item.rtl};
    return store.save(index);
}

std::map<std::string, std::string> LanguagePacks::englishStrings(
    const std::filesystem::path& resources) {
    std::map<std::string, std::string> english;
    const auto table = readTable(resources / "en.lproj" / shared::LanguageBundle::stringsFile);
    if (!table) return english;
    for (const auto& [key, value] : table->items()) {
        // One value that is not text voids the whole table; validStrings() then accepts nothing
        // and install() refuses the pack.
        if (!value.is_string()) return {};
        english.emplace(key, value.get<std::string>());
    }
    return english;
}

Json LanguagePacks::englishPlurals(const std::filesystem::path& resources) {
    auto table = readTable(resources / "en.lproj" / shared::LanguageBundle::pluralsFile);
    // Without this table plurals are left out, but the pack can still install with its strings.
    return table ? std::move(*table) : Json::object();
}

QStringList LanguagePacks::availableCodes() const {
    QStringList codes;
    for (const auto& pack : available_) codes.push_back(QString::fromStdString(pack.code));
    return codes;
}

QString LanguagePacks::loadingCode() const {
    return loading_ ? QString::fromStdString(*loading_) : QString();
}

QString LanguagePacks::failedCode() const {
    return failed_ ? QString::fromStdString(*failed_) : QString();
}

void LanguagePacks::setLoading(std::optional<std::string> code) {
    // The signal goes out only on a real change.
    if (loading_ == code) return;
    loading_ = std::move(code);
    emit loadingChanged();
}

void LanguagePacks::setFailed(std::optional<std::string> code) {
    if (failed_ == code) return;
    failed_ = std::move(code);
    emit failedChanged();
}

}  // namespace nimbra::data
