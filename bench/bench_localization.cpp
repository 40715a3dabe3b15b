// Text lookup (every text on screen goes through it) and the start-up load of the English and
// Russian tables, on tables the size of the application's (about 450 keys, 40 plural entries).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "App/Data/Localization.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "Shared/Qt/LanguagePackStore.hpp"
#include "Shared/Qt/PropertyList.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nimbra;

// Writes one language's pair of files into the folder, creating it first. The keys are the same
// whatever the word is, so the English and Russian tables differ only in their texts.
void writeTables(const fs::path& folder, const std::string& word) {
    data::Json strings = data::Json::object();
    data::Json plurals = data::Json::object();
    for (int i = 0; i < 450; ++i) {
        // The keys run from screen_0_label to screen_449_label, so the key the lookups below ask
        // for, screen_217_label, has to stay inside this range.
        strings["screen_" + std::to_string(i) + "_label"] =
            word + " " + std::to_string(i) + " — %@ and some more words of a label";
    }
    for (int i = 0; i < 40; ++i) {
        // The format key names the variable n through %#@n@, and the dictionary under "n" holds
        // its forms, so the two names must stay equal. Russian needs one, few and many for whole
        // numbers.
        plurals["count_" + std::to_string(i)] = {
            {"NSStringLocalizedFormatKey", "%#@n@"},
            {"n",
             {{"NSStringFormatSpecTypeKey", "NSStringPluralRuleType"},
              {"NSStringFormatValueTypeKey", "d"},
              {"one", "%d " + word},
              {"few", "%d " + word + "s"},
              {"many", "%d " + word + "ss"},
              {"other", "%d " + word + "s"}}}};
    }
    fs::create_directories(folder);
    // Each stream is a temporary that is flushed and closed at the end of its statement, so both
    // files are complete before anything loads them.
    std::ofstream(folder / "Localizable.strings") << data::plist::write(strings);
    std::ofstream(folder / "Localizable.stringsdict") << data::plist::write(plurals);
}

struct Setup {
    Setup() {
        // The process id keeps the folders of benchmark runs going on at the same time apart.
        root = fs::temp_directory_path() / ("nimbra-bench-loc-" + std::to_string(::getpid()));
        writeTables(root / "en.lproj", "text");
        writeTables(root / "ru.lproj", "текст");
    }
    ~Setup() { fs::remove_all(root); }
    fs::path root;
    std::shared_ptr<data::InMemoryKeyValueStore> store =
        std::make_shared<data::InMemoryKeyValueStore>();
    // Bound to the object that store owns, so it has to be declared after store.
    data::InMemoryKeyValueStore& settings = *store;
    app::AppSettings choices{store};
    shared::LanguagePackStore packs{shared::GroupFolder(std::nullopt)};

    // Leaves the override hook empty and prefers Russian; each call constructs a new object, which
    // loads the tables from disk again.
    std::unique_ptr<data::Localization> make() {
        return std::make_unique<data::Localization>(
            data::Localization::Services{.settings = settings,
                                         .choices = choices,
                                         .packs = packs,
                                         .resources = root,
                                         .overrides = {},
                                         .preferredLanguages = {"ru"}});
    }
};

// The tables are written on the first call, shared by the benchmarks after that, and removed when
// the process exits.
Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_StringWithoutOverride(benchmark::State& state) {
    const auto loc = setup().make();
    const std::string key = "screen_217_label";
    for (auto _ : state) benchmark::DoNotOptimize(loc->string(key));
}
BENCHMARK(BM_StringWithoutOverride);

// The hook answers nullopt for every key, so set against BM_StringWithoutOverride this shows what
// having a hook costs when it supplies no text.
void BM_StringWithEmptyOverrideHook(benchmark::State& state) {
    auto& s = setup();
    data::Localization loc({.settings = s.settings,
                            .choices = s.choices,
                            .packs = s.packs,
                            .resources = s.root,
                            .overrides = [](std::string_view, std::string_view, std::string_view)
                                -> std::optional<std::string> { return std::nullopt; },
                            .preferredLanguages = {"ru"}});
    const std::string key = "screen_217_label";
    for (auto _ : state) benchmark::DoNotOptimize(loc.string(key));
}
BENCHMARK(BM_StringWithEmptyOverrideHook);

void BM_Plural(benchmark::State& state) {
    const auto loc = setup().make();
    std::int64_t n = 0;
    // The count cycles through 0 to 29, which covers the Russian forms for whole numbers: 1 and 21
    // take one, 2 to 4 and 22 to 24 take few, and the rest take many.
    for (auto _ : state) benchmark::DoNotOptimize(loc->plural("count_7", n++ % 30));
}
BENCHMARK(BM_Plural);

// The constructor loads English and the start language (Russian) from disk.
void BM_StartLoadingEnglishAndRussian(benchmark::State& state) {
    // The object is also destroyed within each iteration, so the time covers teardown as well as
    // loading.
    for (auto _ : state) benchmark::DoNotOptimize(setup().make());
}
BENCHMARK(BM_StartLoadingEnglishAndRussian)->Unit(benchmark::kMicrosecond);

}  // namespace
