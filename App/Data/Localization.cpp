/*
 * Resolves interface texts by key and keeps track of which language is active. Startup settles on
 * the stored choice or a system language, and set() and reloadBundle() later replace the active
 * one. Each switch builds a fresh immutable snapshot and publishes it through the atomic current_;
 * string(), plural() and code() load that pointer once and work on it, so other threads can read
 * during a switch. English is loaded before the first snapshot because lookups fall back to it.
 * The bundle cache has no lock, so whatever reaches bundleFor() must stay on the main thread.
 */
#include "App/Data/Localization.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <QLocale>

#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "Shared/Qt/LanguagePackStore.hpp"

namespace nimbra::data {

// Code, texts and plural rules travel together so a reader can't pair one language's texts with
// another's rules. It is never altered once published; a reader's shared_ptr keeps the old one
// alive after a switch.
struct Localization::Current {
    std::string code;
    std::shared_ptr<const shared::LanguageBundle> bundle;
    // Null when ICU rejects the tag or has no rules for it; category() then answers "other".
    std::shared_ptr<const icu::PluralRules> rules;
};

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::shared_ptr<const icu::PluralRules> pluralRules(const std::string& code) {
    UErrorCode status = U_ZERO_ERROR;
    const auto locale = icu::Locale::forLanguageTag(code, status);
    if (U_FAILURE(status)) return nullptr;
    // The shared_ptr takes ownership before status is checked, so a failure here leaks nothing.
    std::shared_ptr<const icu::PluralRules> rules(icu::PluralRules::forLocale(locale, status));
    return U_SUCCESS(status) ? rules : nullptr;
}

std::string category(const icu::PluralRules* rules, std::int64_t count) {
    if (!rules) return "other";
    std::string out;
    // Gives ICU's keyword for the count: under English rules 1 is "one" and 5 is "other".
    rules->select(static_cast<double>(count)).toUTF8String(out);
    return out;
}

// Fills a plural entry's "%#@variable@" references with the variant for the category; absent
// when the entry is malformed.
std::optional<std::string> resolveEntry(const Json& entry, const std::string& category) {
    if (!entry.is_object()) return std::nullopt;
    const auto format = entry.find("NSStringLocalizedFormatKey");
    if (format == entry.end() || !format->is_string()) return std::nullopt;
    const auto& text = format->get_ref<const std::string&>();
    std::string out;
    std::size_t i = 0;
    // With "%#@days@ left", start is 0 and end is 7, so the variable is "days"; its variant is
    // appended, i becomes 8 and the next pass copies " left". A format without references is
    // copied whole.
    while (i < text.size()) {
        const auto start = text.find("%#@", i);
        if (start == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        // The search starts past the three opening characters, otherwise the "@" of "%#@" would
        // count as the closing one.
        const auto end = text.find('@', start + 3);
        if (end == std::string::npos) return std::nullopt;
        out.append(text, i, start - i);
        const auto variable = entry.find(text.substr(start + 3, end - start - 3));
        if (variable == entry.end() || !variable->is_object()) return std::nullopt;
        auto variant = variable->find(category);
        // A category the entry doesn't list, such as "few", uses "other"; an entry with neither is
        // treated as malformed.
        if (variant == variable->end()) variant = variable->find("other");
        if (variant == variable->end() || !variant->is_string()) return std::nullopt;
        out += variant->get_ref<const std::string&>();
        i = end + 1;
    }
    return out;
}

// The count goes in through the one formatter; a variant without a number ("one day") is fine.
std::optional<std::string> withCount(std::string_view text, std::int64_t count) {
    if (auto filled = formatText(text, {FormatArgument(count)})) return filled;
    return formatText(text, {});
}

// Lives until the program ends, which lets bundleFor() hand out a pointer to it that owns nothing.
const shared::LanguageBundle& emptyBundle() {
    static const shared::LanguageBundle bundle;
    return bundle;
}

}  // namespace

// Each code doubles as the "<code>.lproj" folder name and must match the spelling catalogCode()
// returns, or a system language won't find its row. Row order is visible to the user:
// pickerOptions() keeps it and only inserts packs between rows.
const std::vector<LanguageRow>& Localization::builtinTable() {
    static const std::vector<LanguageRow> table = {
        {"id", "Bahasa Indonesia"},
        {"cs", "Čeština"},
        {"da", "Dansk"},
        {"de", "Deutsch"},
        {"et", "Eesti"},
        {"en", "English"},
        {"es", "Español"},
        {"fr", "Français"},
        {"hr", "Hrvatski"},
        {"it", "Italiano"},
        {"lv", "Latviešu"},
        {"lt", "Lietuvių"},
        {"hu", "Magyar"},
        {"nl", "Nederlands"},
        {"nb", "Norsk bokmål"},
        {"pl", "Polski"},
        {"pt-BR", "Português (Brasil)"},
        {"pt-PT", "Português (Portugal)"},
        {"ro", "Română"},
        {"sk", "Slovenčina"},
        {"sl", "Slovenščina"},
        {"sr-Latn", "Srpski"},
        {"fi", "Suomi"},
        {"sv", "Svenska"},
        {"vi", "Tiếng Việt"},
        {"tr", "Türkçe"},
        {"el", "Ελληνικά"},
        {"ru", "Русский"},
        {"uk", "Українська"},
        {"he", "עברית"},
        {"ar", "العربية"},
        {"hi", "हिन्दी"},
        {"bn", "বাংলা"},
        {"th", "ไทย"},
        {"ka", "ქართული"},
        {"ja", "日本語"},
        {"ko", "한국어"},
        {"zh-Hans", "简体中文"},
        {"zh-Hant", "繁體中文"},
    };
    return table;
}

std::filesystem::path Localization::resourcesFolder(const std::filesystem::path& executableFolder) {
    // For an executable in "/usr/bin" this is "/usr/share/nimbra-vpn/Localization".
    const auto installed = executableFolder.parent_path() / "share" / "nimbra-vpn" / "Localization";
    // Passing an error_code makes an unreadable or absent path count as "not a directory" instead
    // of throwing.
    std::error_code error;
    if (std::filesystem::is_directory(installed, error)) return installed;
#ifdef NIMBRA_BUILD_LOCALIZATION_DIR
    return NIMBRA_BUILD_LOCALIZATION_DIR;
#else
    return installed;
#endif
}

std::vector<std::string> Localization::systemPreferredLanguages() {
    std::vector<std::string> out;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const auto item = rest.substr(0, colon);
            if (!item.empty()) out.emplace_back(item);
            // Must come before remove_prefix: npos + 1 wraps to 0, so the last item would be read
            // forever.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto& language : QLocale::system().uiLanguages()) {
        out.push_back(language.toStdString());
    }
    return out;
}

std::optional<std::string> Localization::catalogCode(std::string_view identifier) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : identifier) {
        if (c == '_' || c == '-') {
            // Empty pieces are dropped, so doubled or leading separators do no harm. The clear()
            // that follows is needed because a moved-from string has no guaranteed content.
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (pieces.empty()) return std::nullopt;
    const std::string lang = lower(pieces.front());
    const auto hasPiece = [&](std::initializer_list<std::string_view> wanted) {
        // Starts after the language itself; otherwise plain "pt" would match as its own region and
        // become "pt-PT".
        return std::any_of(pieces.begin() + 1, pieces.end(), [&](const std::string& p) {
            const auto l = lower(p);
            return std::find(wanted.begin(), wanted.end(), l) != wanted.end();
        });
    };
    if (lang == "zh") {
        // A script outranks a region: "zh-Hans-HK" gives "zh-Hans", while "zh_HK" has no script
        // and gives "zh-Hant".
        if (hasPiece({"hant"})) return "zh-Hant";
        if (hasPiece({"hans"})) return "zh-Hans";
        if (hasPiece({"tw", "hk", "mo"})) return "zh-Hant";
        return "zh-Hans";
    }
    if (lang == "pt") return hasPiece({"pt"}) ? "pt-PT" : "pt-BR";
    if (lang == "sr") return "sr-Latn";
    if (lang == "no" || lang == "nn" || lang == "nb") return "nb";
    if (lang == "iw" || lang == "he") return "he";
    if (lang == "in" || lang == "id") return "id";
    // Other regions are dropped, so "de_AT" becomes "de". The result may be a language without a
    // table, so systemDefault() still checks it with isBuiltin().
    return lang;
}

Localization::Localization(Services services, QObject* parent)
    : QObject(parent),
      settings_(services.settings),
      choices_(services.choices),
      packs_(services.packs),
      resources_(std::move(services.resources)),
      overrides_(std::move(services.overrides)),
      preferred_(std::move(services.preferredLanguages)) {
    for (const auto& row : builtinTable()) {
        std::error_code error;
        if (std::filesystem::is_directory(resources_ / (row.code + ".lproj"), error)) {
            supported_.push_back(row);
        }
    }
    english_ = bundleFor("en");

    const auto choice = choices_.language();
    const auto stored = choice.empty() ? std::nullopt : std::optional(choice);
    std::string chosen;
    // A stored choice counts only while its texts can be loaded; if its pack is gone, the system
    // language is used for this run and the stored choice is left as it was.
    if (stored && (isBuiltin(*stored) || packs_.bundle(*stored))) {
        chosen = *stored;
    } else {
        chosen = systemDefault();
    }
    current_.store(makeCurrent(chosen));
    // The platform applied the stored direction when the application started; without one the
    // language's own direction holds.
    layoutRightToLeft_ =
        settings_.boolean(textDirectionKey).value_or(false) || isRightToLeft(chosen);
    // Has to follow the reading of textDirectionKey above, since this call may rewrite that key. A
    // language taken from the system is not written to the platform's settings.
    if (stored && *stored == chosen) applySystemLanguage(chosen);
}

Localization::~Localization() = default;

bool Localization::isBuiltin(std::string_view code) const {
    return std::any_of(supported_.begin(), supported_.end(),
                       [&](const LanguageRow& row) { return row.code == code; });
}

std::string Localization::systemDefault() const {
    // The first preference with a shipped table wins, and installed packs are not considered. With
    // "ga" then "de_AT", and no "ga" table, the result is "de".
    for (const auto& identifier : preferred_) {
        if (const auto code = catalogCode(identifier); code && isBuiltin(*code)) return *code;
    }
    return "en";
}

bool Localization::isRightToLeft(std::string_view code) const {
    const auto index = packs_.installed();
    if (const auto entry = index.find(std::string(code)); entry != index.end()) {
        return entry->second.rtl;
    }
    // The size is passed explicitly because a string_view need not end in a null character.
    return QLocale(QString::fromUtf8(code.data(), qsizetype(code.size()))).textDirection() ==
           Qt::RightToLeft;
}

// Looks in the cache, then the shipped folder, then the installed packs, and never returns null,
// so callers dereference without checking. Only shipped bundles are cached; a pack is fetched from
// the store each time, so a newly installed version is picked up.
std::shared_ptr<const shared::LanguageBundle> Localization::bundleFor(const std::string& code) {
    if (const auto cached = builtins_.find(code); cached != builtins_.end()) return cached->second;
    const auto folder = resources_ / (code + ".lproj");
    if (isBuiltin(code) || code == "en") {
        if (auto bundle = shared::LanguageBundle::load(folder)) {
            auto shared = std::make_shared<const shared::LanguageBundle>(std::move(*bundle));
            builtins_.emplace(code, shared);
            return shared;
        }
    }
    if (auto pack = packs_.bundle(code)) {
        return std::make_shared<const shared::LanguageBundle>(std::move(*pack));
    }
    // The aliasing constructor with an empty owner yields a pointer that never deletes the static
    // bundle.
    return std::shared_ptr<const shared::LanguageBundle>(std::shared_ptr<void>(), &emptyBundle());
}

std::shared_ptr<const Localization::Current> Localization::makeCurrent(const std::string& code) {
    return std::make_shared<const Current>(Current{code, bundleFor(code), pluralRules(code)});
}

std::string Localization::string(std::string_view key) const {
    // This local pointer must outlive the lookup, since text and builtin point into the bundle it
    // holds.
    const auto current = current_.load(std::memory_order_acquire);
    const std::string* text = current->bundle->find(key);
    if (!text) text = english_->find(key);
    const std::string_view builtin = text ? std::string_view(*text) : key;
    if (overrides_) {
        // The override is asked even when no table has the key; it then receives the key itself as
        // the built-in text.
        if (auto replaced = overrides_(key, current->code, builtin)) return std::move(*replaced);
    }
    return std::string(builtin);
}

std::string Localization::code() const {
    return current_.load(std::memory_order_acquire)->code;
}

std::string Localization::fallbackString(std::string_view key) const {
    const std::string* text = english_->find(key);
    return text ? *text : std::string(key);
}

std::optional<std::string> Localization::pluralIn(const shared::LanguageBundle& bundle,
                                                  const icu::PluralRules* rules,
                                                  std::string_view key, std::int64_t count) const {
    // A plural entry takes precedence over a plain text of the same key. If the entry is malformed
    // or can't be formatted, the bundle gives nothing and its plain text isn't tried.
    if (const auto entry = bundle.plurals.find(key); entry != bundle.plurals.end()) {
        const auto text = resolveEntry(*entry, category(rules, count));
        return text ? withCount(*text, count) : std::nullopt;
    }
    if (const std::string* text = bundle.find(key)) return withCount(*text, count);
    return std::nullopt;
}

std::string Localization::plural(std::string_view key, std::int64_t count) const {
    const auto current = current_.load(std::memory_order_acquire);
    if (auto text = pluralIn(*current->bundle, current->rules.get(), key, count)) return *text;
    // The English pass keeps the current language's rules; a category missing from the English
    // entry resolves to "other".
    if (auto text = pluralIn(*english_, current->rules.get(), key, count)) return *text;
    return std::string(key);
}

std::string Localization::title() const {
    const auto current = code();
    for (const auto& row : supported_) {
        if (row.code == current) return row.title;
    }
    const auto index = packs_.installed();
    if (const auto entry = index.find(current); entry != index.end()) return entry->second.name;
    return current;
}

void Localization::set(std::string_view newCode) {
    // Choosing the active language again does nothing, which is why a reinstalled pack needs
    // reloadBundle().
    if (newCode == code()) return;
    const std::string next(newCode);
    // Published before the signal, so slots that read texts on codeChanged already get the new
    // language.
    current_.store(makeCurrent(next), std::memory_order_release);
    emit codeChanged();
    choices_.setLanguage(next);
    applySystemLanguage(next);
    // Compared with the direction fixed at startup, not with the previous language: in a
    // left-to-right run, going from Arabic back to German suggests no restart.
    if (isRightToLeft(next) != layoutRightToLeft_) {
        // Never inside the change of language itself.
        QMetaObject::invokeMethod(this, &Localization::restartSuggested, Qt::QueuedConnection);
    }
}

void Localization::reloadBundle() {
    const auto current = code();
    // Without this a shipped language would come back from the cache unchanged.
    builtins_.erase(current);
    current_.store(makeCurrent(current), std::memory_order_release);
    emit codeChanged();
}

void Localization::applySystemLanguage(const std::string& code) {
    bool keep = false;
    if (const auto stored = settings_.data(languagesKey)) {
        const auto list = Json::parse(*stored, nullptr, false);
        // A longer list that already starts with this code is kept: ["de","en"] survives choosing
        // "de", but choosing "fr" replaces it with ["fr"]. Malformed JSON parses to a discarded
        // value, fails is_array() and is overwritten.
        keep = list.is_array() && !list.empty() && list.front().is_string() &&
               list.front().get_ref<const std::string&>() == code;
    }
    if (!keep) settings_.setData(languagesKey, Json::array({code}).dump());
    if (isRightToLeft(code)) {
        settings_.setBool(textDirectionKey, true);
    } else if (settings_.contains(textDirectionKey)) {
        // Left-to-right is stored as an absent key, which the constructor reads as false.
        settings_.remove(textDirectionKey);
    }
}

std::vector<PickerOption> Localization::pickerOptions(
    const std::vector<std::pair<std::string, std::string>>& available) const {
    std::vector<PickerOption> rows;
    for (const auto& row : supported_) rows.push_back({row.code, row.title, true});

    std::vector<PickerOption> extras;
    // Keeps each code to one row. Installed packs are added before offered ones, so a pack that is
    // both shows as downloaded.
    const auto known = [&](const std::string& code) {
        return isBuiltin(code) ||
               std::any_of(extras.begin(), extras.end(),
                           [&](const PickerOption& extra) { return extra.code == code; });
    };
    for (const auto& [code, entry] : packs_.installed()) {
        if (!known(code)) extras.push_back({code, entry.name, true});
    }
    for (const auto& [code, name] : available) {
        if (!known(code)) extras.push_back({code, name, false});
    }

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::forLanguageTag(code(), status), status));
    if (U_FAILURE(status) || !collator) {
        // ICU calls return at once when status already holds a failure, so it is reset before
        // trying the root locale. If that fails too, titles are compared by bytes.
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    const auto compare = [&](const std::string& a, const std::string& b) {
        if (!collator) return a.compare(b) < 0 ? UCOL_LESS : (a == b ? UCOL_EQUAL : UCOL_GREATER);
        UErrorCode error = U_ZERO_ERROR;
        return collator->compareUTF8(a, b, error);
    };
    if (collator) {
        // Secondary strength ignores case but still tells accents apart; numeric collation puts
        // "2" before "10".
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    // Stability keeps installed packs ahead of offered ones when titles compare equal.
    std::stable_sort(extras.begin(), extras.end(), [&](const auto& a, const auto& b) {
        return compare(a.title, b.title) == UCOL_LESS;
    });
    // Each extra goes before the first row whose title sorts after it, or at the end. "Català"
    // lands between "Bahasa Indonesia" and "Čeština". The position is searched anew each time
    // because insert() invalidates iterators.
    for (auto& extra : extras) {
        const auto at = std::find_if(rows.begin(), rows.end(), [&](const PickerOption& row) {
            return compare(row.title, extra.title) == UCOL_GREATER;
        });
        rows.insert(at, std::move(extra));
    }
    return rows;
}

}  // namespace nimbra::data
