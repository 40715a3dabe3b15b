/*
 * Tests the choice of the interface language, the lookup of texts and plurals, installed language
 * packs and the restart that a change of text direction asks for. A Localization is built over
 * shipped fixture folders, a pack store in a temporary directory and a settings store that counts
 * writes, so building another one over the same fixture plays the next start of the app. set()
 * changes the language at once but posts the restart question to the event loop. DirectionRelaunch
 * then puts the question into words, starts the new instance and, in that instance, waits for the
 * old one to end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <thread>

#include "App/Data/DirectionRelaunch.hpp"
#include "App/Data/Localization.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "Shared/Qt/LanguagePackStore.hpp"
#include "Shared/Qt/PropertyList.hpp"
#include "StoreTestSupport.hpp"

namespace nimbra::data {
namespace {

using shared::GroupFolder;
using shared::InstalledPack;
using shared::LanguagePackStore;

// Counts writes, so a step that must write nothing can be checked.
class CountingStore final : public KeyValueStore {
public:
    std::optional<std::string> data(std::string_view k) const override { return inner.data(k); }
    std::optional<std::string> string(std::string_view k) const override { return inner.string(k); }
    std::optional<double> doubleValue(std::string_view k) const override {
        return inner.doubleValue(k);
    }
    std::optional<std::int64_t> integer(std::string_view k) const override {
        return inner.integer(k);
    }
    std::optional<bool> boolean(std::string_view k) const override { return inner.boolean(k); }
    bool contains(std::string_view k) const override { return inner.contains(k); }
    // The comma expression counts the call before passing it on, so writing a value equal to the
    // stored one counts as well.
    void setData(std::string_view k, std::string_view v) override { ++writes, inner.setData(k, v); }
    void setString(std::string_view k, std::string_view v) override {
        ++writes, inner.setString(k, v);
    }
    void setDouble(std::string_view k, double v) override { ++writes, inner.setDouble(k, v); }
    void setInteger(std::string_view k, std::int64_t v) override {
        ++writes, inner.setInteger(k, v);
    }
    void setBool(std::string_view k, bool v) override { ++writes, inner.setBool(k, v); }
    void remove(std::string_view k) override { ++writes, inner.remove(k); }

    // Open to the tests, which prepare stored values through it without raising the count.
    InMemoryKeyValueStore inner;
    int writes = 0;
};

// Returns the raw stored JSON text, or nothing when the list was not written, so a test can tell
// an absent list from an empty one.
std::optional<std::string> languages(const KeyValueStore& settings) {
    return settings.data(Localization::languagesKey);
}

class LocalizationTest : public ::testing::Test {
protected:
    // The restart question is posted to the event loop, which needs an application object.
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so both are static and outlast this
        // function. An application object that exists already is used as it is, since Qt allows
        // one per process.
        static int argc = 1;
        static char name[] = "stores_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    // By default the system asks for English and no text is overridden. Settings and packs are
    // those of the fixture, so what one instance writes is found by the next.
    std::unique_ptr<Localization> make(std::vector<std::string> preferred = {"en-US"},
                                       Localization::Overrides overrides = {}) {
        return std::make_unique<Localization>(Localization::Services{
            .settings = settings,
            .choices = choices,
            .packs = packs,
            .resources = NIMBRA_FIXTURES_DIR "/localization",
            .overrides = std::move(overrides),
            .preferredLanguages = std::move(preferred),
        });
    }

    // A pack as the installer leaves it: both files, then the index entry.
    void install(const InstalledPack& pack, const Json& strings, const Json& plurals = {}) {
        // A failed ASSERT leaves this helper only; the test that called it goes on, with the
        // failure recorded.
        ASSERT_TRUE(packs.createDirectory(pack.code, pack.version).has_value());
        ASSERT_TRUE(
            packs.writeFile(pack.code, pack.version, "Localizable.strings", plist::write(strings)));
        // The default argument is a null Json, which means a pack without plural texts.
        if (!plurals.is_null()) {
            ASSERT_TRUE(packs.writeFile(pack.code, pack.version, "Localizable.stringsdict",
                                        plist::write(plurals)));
        }
        // The index is read, changed and saved as a whole. It is keyed by code, so a new version
        // replaces the entry of the old one, and the entries of other packs stay.
        auto index = packs.installed();
        index[pack.code] = pack;
        ASSERT_TRUE(packs.save(index));
    }

    // Declared first because the pack store lives in a folder inside it; the directory is removed
    // when the fixture is destroyed, after the members that use it.
    QTemporaryDir dir;
    // The choices below hold a shared_ptr that points here but owns nothing, so this object is not
    // deleted through it and has to be declared before them.
    CountingStore settings;
    // Over the same counted store: the choice's writes count too.
    app::AppSettings choices{
        std::shared_ptr<KeyValueStore>(std::shared_ptr<KeyValueStore>(), &settings)};
    LanguagePackStore packs{GroupFolder(dir.filePath("group").toStdString())};
};

TEST(LocalizationCatalog, SystemIdentifiersMapToCatalogueCodes) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"zh_TW", "zh-Hant"},
        {"zh-HK", "zh-Hant"},
        {"zh-MO", "zh-Hant"},
        {"zh", "zh-Hans"},
        {"zh-CN", "zh-Hans"},
        {"zh-Hans-HK", "zh-Hans"},
        {"zh-Hant-CN", "zh-Hant"},
        {"zh_hant", "zh-Hant"},
        {"pt", "pt-BR"},
        {"pt-BR", "pt-BR"},
        {"pt_PT", "pt-PT"},
        {"pt-Latn-PT", "pt-PT"},
        {"sr", "sr-Latn"},
        {"sr-Cyrl", "sr-Latn"},
        {"sr-Latn-RS", "sr-Latn"},
        {"nn-NO", "nb"},
        {"no", "nb"},
        {"iw-IL", "he"},
        {"in", "id"},
        {"EN-us", "en"},
        {"de_DE.UTF-8", "de"},
        {"", std::nullopt},
        {"-_-", std::nullopt},
    };
    // Case, "_" or "-" and a suffix such as ".UTF-8" make no difference. A script named in the
    // identifier beats the region: "zh-HK" is traditional, but "zh-Hans-HK" stays simplified.
    // Plain "pt" means Brazil, and the region PT is found behind a script too. The old codes "iw"
    // and "in" become "he" and "id". An identifier without a language part gives no code.
    for (const auto& [identifier, code] : cases) {
        EXPECT_EQ(Localization::catalogCode(identifier), code) << identifier;
    }
    EXPECT_EQ(Localization::builtinTable().size(), 39u);
    // The backend names Chinese by region and not by script, so these two codes are translated;
    // "pt-BR" passes unchanged.
    EXPECT_EQ(backendNameKey("zh-Hant"), "zh-TW");
    EXPECT_EQ(backendNameKey("zh-Hans"), "zh-CN");
    EXPECT_EQ(backendNameKey("pt-BR"), "pt-BR");
}

TEST_F(LocalizationTest, SupportedRowsAreTheShippedFoldersInTableOrder) {
    const auto loc = make();
    std::vector<std::string> codes;
    for (const auto& row : loc->supported()) codes.push_back(row.code);
    // ElementsAre checks the order too: Arabic stands last because the rows follow the table and
    // not the alphabet.
    EXPECT_THAT(codes, ::testing::ElementsAre("de", "en", "fr", "hr", "pl", "ru", "ar"));
    EXPECT_TRUE(loc->isBuiltin("ru"));
    EXPECT_FALSE(loc->isBuiltin("it"));  // in the table, not shipped
}

TEST_F(LocalizationTest, StartPicksTheStoredOrTheSystemLanguage) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::vector<std::string> preferred;
        std::string code;
        std::optional<std::string> languages;  // "AppleLanguages" afterwards
    };
    // "fa-IR" is passed over because no pack for it is installed here, and "de-DE" is next. A
    // stored code that is not carried leaves the choice to the system list, and English is the
    // last resort. The language list is written for a usable stored choice, not for a language
    // taken from the system.
    const Case cases[] = {
        {"system match", std::nullopt, {"fa-IR", "de-DE"}, "de", std::nullopt},
        {"no carried match", std::nullopt, {"fa-IR", "it"}, "en", std::nullopt},
        {"stored built-in", "ru", {"de"}, "ru", R"(["ru"])"},
        {"stored but not carried", "it", {"fr_FR"}, "fr", std::nullopt},
        {"stored nonsense", "xx", {}, "en", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto key : {app::keys::langKey, Localization::languagesKey}) {
            // Goes through inner, as these steps prepare the case. Both keys have to go, or the
            // list written for "ru" would show up in the cases after it.
            settings.inner.remove(key);
        }
        if (c.stored) settings.inner.setString(app::keys::langKey, *c.stored);
        const auto loc = make(c.preferred);
        EXPECT_EQ(loc->code(), c.code);
        EXPECT_EQ(languages(settings), c.languages);
        // A stale choice stays stored as it was.
        EXPECT_EQ(settings.string(app::keys::langKey), c.stored);
    }
}

TEST_F(LocalizationTest, LookupFallsBackToEnglishThenTheKeyAndOverridesApply) {
    std::vector<std::string> asked;
    const auto loc = make({"ru"},
                          [&](std::string_view key, std::string_view code,
                              std::string_view builtin) -> std::optional<std::string> {
                              // The third argument is the text after the fallback: English for
                              // "only_en" and the key itself for "nowhere". The code stays "ru"
                              // even then.
                              asked.push_back(std::string(key) + "|" + std::string(code) + "|" +
                                              std::string(builtin));
                              if (key == "relaunch_now") return "Сейчас";
                              return std::nullopt;
                          });
    ASSERT_EQ(loc->code(), "ru");
    EXPECT_EQ(loc->string("hello"), "Привет");
    EXPECT_EQ(loc->string("only_en"), "Only in English");
    EXPECT_EQ(loc->string("nowhere"), "nowhere");
    EXPECT_EQ(loc->string("relaunch_now"), "Сейчас");
    EXPECT_EQ(loc->fallbackString("hello"), "Hello");
    // Four questions for five lookups: fallbackString() reads the English text without asking the
    // override.
    EXPECT_THAT(asked, ::testing::ElementsAre("hello|ru|Привет", "only_en|ru|Only in English",
                                              "nowhere|ru|nowhere",
                                              "relaunch_now|ru|Перезапустить сейчас"));
    asked.clear();
    EXPECT_EQ(loc->plural("days_left", 5), "Осталось 5 дней");
    EXPECT_TRUE(asked.empty());  // plural texts take no override
}

TEST_F(LocalizationTest, PluralsFollowTheLanguageRules) {
    // Chosen to tell the languages apart. Russian treats 21 like 1 but 11 like 5, Polish has 21
    // follow 5, and Arabic has forms of its own for 0, 1 and 2 and changes again between 5 and 11.
    const std::vector<std::int64_t> counts = {0, 1, 2, 5, 11, 21};
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"en",
         {"0 days left", "1 day left", "2 days left", "5 days left", "11 days left",
          "21 days left"}},
        {"ru",
         {"Осталось 0 дней", "Остался 1 день", "Осталось 2 дня", "Осталось 5 дней",
          "Осталось 11 дней", "Остался 21 день"}},
        {"ar", {"لا أيام", "يوم واحد", "يومان", "5 أيام", "11 يومًا", "21 يومًا"}},
        {"pl",
         {"Zostało 0 dni", "Został 1 dzień", "Zostały 2 dni", "Zostało 5 dni", "Zostało 11 dni",
          "Zostało 21 dni"}},
        // No plural table of its own: the English entry, picked by German rules.
        {"de",
         {"0 days left", "1 day left", "2 days left", "5 days left", "11 days left",
          "21 days left"}},
    };
    const auto loc = make();
    for (const auto& [code, texts] : cases) {
        // The same object is switched from language to language, so plural texts left over from
        // the one before would show up here.
        loc->set(code);
        for (std::size_t i = 0; i < counts.size(); ++i) {
            EXPECT_EQ(loc->plural("days_left", counts[i]), texts[i]) << code << " " << counts[i];
        }
    }
}

TEST_F(LocalizationTest, AMalformedPluralFallsBackToEnglishThenTheKey) {
    const auto loc = make({"ru"});
    // The Russian variants expect a text where the count is a number.
    EXPECT_EQ(loc->plural("broken_count", 1), "1 item");
    // The English entry is chosen by count again after the Russian one has failed: 1 gives "item",
    // 3 gives "items".
    EXPECT_EQ(loc->plural("broken_count", 3), "3 items");
    // A plain text with the count.
    EXPECT_EQ(loc->plural("items", 4), "4 items");
    // With no entry in either language the key is returned bare, without the count.
    EXPECT_EQ(loc->plural("missing_key", 4), "missing_key");
}

TEST_F(LocalizationTest, RightToLeftChoiceAsksForARestartAndWritesTheSettings) {
    const auto loc = make({"en"});
    ASSERT_FALSE(loc->layoutRightToLeft());
    QSignalSpy asked(loc.get(), &Localization::restartSuggested);
    QSignalSpy changed(loc.get(), &Localization::codeChanged);

    loc->set("ar");
    // codeChanged is emitted inside set(), unlike the restart question, which waits for the event
    // loop.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(asked.isEmpty());  // posted, never inside set()
    QCoreApplication::processEvents();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(settings.string(app::keys::langKey), "ar");
    EXPECT_EQ(languages(settings), R"(["ar"])");
    EXPECT_EQ(settings.boolean(Localization::textDirectionKey), true);

    loc->set("de");
    QCoreApplication::processEvents();
    // German runs in the direction this instance started with, so no second question comes. The
    // direction key is removed rather than stored as false.
    EXPECT_EQ(asked.size(), 1);
    EXPECT_FALSE(settings.contains(Localization::textDirectionKey));
    EXPECT_EQ(languages(settings), R"(["de"])");

    // Started right-to-left: moving to a left-to-right language asks, moving back does not.
    settings.inner.setBool(Localization::textDirectionKey, true);
    // The stored language is still "de" here, so the layout direction is taken from the stored key
    // and not from the language. It stays fixed for the life of the object, and set() compares the
    // new language with it, not with the language before.
    const auto started = make({"en"});
    ASSERT_TRUE(started->layoutRightToLeft());
    QSignalSpy askedAgain(started.get(), &Localization::restartSuggested);
    started->set("ar");
    QCoreApplication::processEvents();
    EXPECT_TRUE(askedAgain.isEmpty());
    started->set("fr");
    QCoreApplication::processEvents();
    EXPECT_EQ(askedAgain.size(), 1);
}

TEST_F(LocalizationTest, SettingTheSameCodeWritesNothing) {
    settings.inner.setString(app::keys::langKey, "ru");
    const auto loc = make();
    QSignalSpy changed(loc.get(), &Localization::codeChanged);
    // Taken after the start, because starting with "ru" stored writes the language list. From here
    // on the count has to stand still.
    const int before = settings.writes;
    loc->set("ru");
    EXPECT_EQ(settings.writes, before);
    EXPECT_TRUE(changed.isEmpty());
    // "AppleLanguages" already leading with the code is left as it is.
    make();
    EXPECT_EQ(settings.writes, before);
}

TEST_F(LocalizationTest, PacksServeTextsTitleAndTheirOwnDirection) {
    // Persian is written right to left, but the pack says false, so the test can tell the flag
    // from the language data. "%#@n@" stands for the variable n, whose variant is picked by the
    // count: 2 takes "other" and becomes "2 روز مانده".
    install({"fa", "3", "فارسی", false}, Json{{"hello", "سلام"}},
            Json{{"days_left",
                  {{"NSStringLocalizedFormatKey", "%#@n@"},
                   {"n",
                    {{"NSStringFormatSpecTypeKey", "NSStringPluralRuleType"},
                     {"one", "%d روز"},
                     {"other", "%d روز مانده"}}}}}});
    install({"xx", "1", "Mirror", true}, Json{{"hello", "olleH"}});
    settings.inner.setString(app::keys::langKey, "fa");
    const auto loc = make();
    // An installed pack makes its code a usable stored choice, although no folder is shipped for
    // it.
    EXPECT_EQ(loc->code(), "fa");
    EXPECT_EQ(loc->title(), "فارسی");
    EXPECT_EQ(loc->string("hello"), "سلام");
    EXPECT_EQ(loc->string("only_en"), "Only in English");
    EXPECT_EQ(loc->plural("days_left", 2), "2 روز مانده");
    // The pack's flag wins over the language data either way.
    EXPECT_FALSE(loc->isRightToLeft("fa"));
    EXPECT_TRUE(loc->isRightToLeft("xx"));
    // "he" has neither a pack nor a shipped folder, so the answer comes from the language data.
    EXPECT_TRUE(loc->isRightToLeft("he"));
    EXPECT_FALSE(loc->isRightToLeft("ru"));
    EXPECT_FALSE(settings.contains(Localization::textDirectionKey));
    loc->set("xx");
    EXPECT_EQ(settings.boolean(Localization::textDirectionKey), true);

    // The current pack installed again in a new version shows at once.
    install({"xx", "2", "Mirror", true}, Json{{"hello", "olleH 2"}});
    // The new files are in place, but the texts already loaded stay in use until reloadBundle().
    // That call emits codeChanged although the code is the same, so that listeners fetch their
    // texts again.
    EXPECT_EQ(loc->string("hello"), "olleH");
    QSignalSpy changed(loc.get(), &Localization::codeChanged);
    loc->reloadBundle();
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(loc->string("hello"), "olleH 2");
}

TEST_F(LocalizationTest, PickerMergesPacksIntoTheBuiltInRowsByTitle) {
    install({"gl", "1", "Galego", false}, Json{{"hello", "Ola"}});
    // German is shipped and installed as a pack; the picker has to show one row for it, under the
    // built-in title.
    install({"de", "1", "Deutsch (pack)", false}, Json{{"hello", "Hallo"}});
    const auto loc = make();
    const auto rows = loc->pickerOptions({{"gl", "Galego"},
                                          {"p10", "Pack 10"},
                                          {"p9", "Pack 9"},
                                          {"ar", "Arabic (offered)"},
                                          {"it", "Italiano"},
                                          {"xa", "aardvark"}});
    // The last field is true for languages that can be used now, built in or installed, and false
    // for those merely offered. The offered title for "ar" does not replace the built-in one.
    // Titles are sorted without regard to case and with numbers by value, so "aardvark" leads and
    // "Pack 9" comes before "Pack 10"; Cyrillic and Arabic titles follow the Latin ones.
    const std::vector<PickerOption> expected = {
        {"xa", "aardvark", false}, {"de", "Deutsch", true}, {"en", "English", true},
        {"fr", "Français", true},  {"gl", "Galego", true},  {"hr", "Hrvatski", true},
        {"it", "Italiano", false}, {"p9", "Pack 9", false}, {"p10", "Pack 10", false},
        {"pl", "Polski", true},    {"ru", "Русский", true}, {"ar", "العربية", true},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(LocalizationTest, RestartQuestionAndRelaunch) {
    const auto loc = make({"ru"});
    test::TempStores stores;
    AppLog log(stores.secrets, *stores.defaults, stores.path("app-log.enc"));

    // The program does not exist, so the start fails. Quitting then would leave the user with no
    // running instance, which is why the callback reports a failure if it is called.
    DirectionRelaunch relaunch(*loc, log, {"/nonexistent/NimbraVPN", {"--hidden"}},
                               [] { ADD_FAILURE() << "quit after a failed start"; });
    QSignalSpy asked(&relaunch, &DirectionRelaunch::asked);
    relaunch.ask();
    // asked is emitted inside ask(), so no event loop has to run first. It carries the title, the
    // message and the labels for now and later; the message is English among Russian texts, as in
    // a lookup that falls back.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0][0].toString(), QStringLiteral("Перезапустить"));
    EXPECT_EQ(asked[0][1].toString(),
              QStringLiteral("The new language is written in the other direction."));
    EXPECT_EQ(asked[0][2].toString(), QStringLiteral("Перезапустить сейчас"));
    EXPECT_EQ(asked[0][3].toString(), QStringLiteral("Позже"));

    EXPECT_FALSE(relaunch.relaunch());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::HasSubstr("app: relaunch failed: "));

    int quits = 0;
    // /bin/true can be started and ends by itself, so this covers the successful path: quit is
    // called once, after which the new instance would be on its own.
    DirectionRelaunch started(*loc, log, {"/bin/true", {}}, [&] { ++quits; });
    EXPECT_TRUE(started.relaunch());
    EXPECT_EQ(quits, 1);
}

TEST(DirectionRelaunchWait, TheNewInstanceWaitsForTheOldOneAndDropsTheArguments) {
    // The child does nothing but sleep until the signal, and so plays the old instance.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // The argument vector needs writable characters, so the strings are named variables that
    // outlive argv, not literals.
    std::string pidText = std::to_string(child);
    std::string program = "NimbraVPN", flag = "--wait-pid", hidden = "--hidden";
    char* argv[] = {program.data(), flag.data(), pidText.data(), hidden.data(), nullptr};
    int argc = 4;
    // The wait blocks, so it runs on a thread of its own while this one ends the child.
    std::thread waiter([&] { DirectionRelaunch::waitForPreviousInstance(argc, argv); });
    ::kill(child, SIGTERM);
    waiter.join();  // returns only once the child has ended
    int status = 0;
    // The child can still be collected here, so the wait before has watched it without reaping it.
    // A child that has ended but is not yet collected must therefore count as gone, or the join
    // would hang.
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // The flag and its pid are taken out and the later arguments move up: four become two, with
    // "--hidden" at index 1 and the closing null pointer right behind it.
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "--hidden");
    EXPECT_EQ(argv[2], nullptr);

    // A process that is gone and a pid that is no number: nothing to wait for.
    std::string bad = "x";
    char* other[] = {program.data(), flag.data(), bad.data(), nullptr};
    int count = 3;
    DirectionRelaunch::waitForPreviousInstance(count, other);
    // The flag and its value are dropped even when the value is no pid, so later argument parsing
    // does not meet them.
    EXPECT_EQ(count, 1);
    // waitpid() has collected the child, so its pid no longer names it and the call has to return
    // at once.
    DirectionRelaunch::waitForExit(child);

    // Pids that would never end while we wait: ourselves, none, a process group.
    for (std::string text : {std::to_string(::getpid()), std::string("0"), std::string("-1")}) {
        char* given[] = {program.data(), flag.data(), text.data(), nullptr};
        int n = 3;
        DirectionRelaunch::waitForPreviousInstance(n, given);
        EXPECT_EQ(n, 1) << text;
    }
}

}  // namespace
}  // namespace nimbra::data
