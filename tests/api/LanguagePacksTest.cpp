/*
 * Takes language packs along their whole path against a scripted local HTTP service: a catalogue
 * request fills the list of offered packs, a choice fetches one, its texts are checked against the
 * English ones, stored on disk and then shown. Tests script the answers, refresh the list and
 * choose, in that order. The fixture joins the stores, the settings and the API client to one
 * manual clock, so a download's time limit passes when a test moves that clock. Results are read
 * from the offered list, the loading and failed codes, the installed index, the log and the
 * requests the service recorded.
 */
#include "App/Data/LanguagePacks.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/Data/ApiOperations.hpp"
#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/Net/Session.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "Shared/Qt/LanguagePackStore.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::data {
namespace {

using devservice::Rule;
using shared::GroupFolder;
using shared::LanguagePackStore;

// The localization files of the source tree, so packs are checked against the app's own English
// texts and the keys used in these tests have to exist there.
constexpr const char* kResources = NIMBRA_SOURCE_DIR "/App/Resources/Localization";

Rule answer(std::string path, Json body, int status = 200) {
    Rule rule;
    rule.role = "backend";
    rule.path = std::move(path);
    rule.status = status;
    rule.body = body.dump();
    rule.contentType = "application/json";
    return rule;
}

Json catalogue(Json languages) {
    return Json{{"languages", std::move(languages)}};
}

class LanguagePacksTest : public nimbra::test::LocalServiceTest {
protected:
    // With an empty list the service falls back on its seeded catalogue and packs, which is how
    // "fa" gets installed in the odd-version test.
    void script(std::vector<Rule> rules) { service->setRules(std::move(rules), false); }

    template <typename T>
    T run(QCoro::Task<T> task) {
        // waitFor spins a nested event loop until the coroutine ends, so network events are still
        // handled while the test blocks here. A task that never ends would block the test for
        // good.
        return QCoro::waitFor(std::move(task));
    }

    // Offers "is" in `version` and answers its pack with `pack`.
    void offerIcelandic(const std::string& version, Json pack) {
        // The pack's answer is scripted together with the catalogue because the refresh below may
        // already ask for it: when "is" is installed in another version, refreshList() fetches and
        // installs the new one before it ends.
        script({answer("/v1/app-languages",
                       catalogue({{{"code", "is"}, {"name", "Íslenska"}, {"version", version}}})),
                answer("/v1/app-languages/is", std::move(pack))});
        run(packs.refreshList());
        // A failed ASSERT returns from this helper, not from the calling test, which is also why
        // the helper has to return void.
        ASSERT_EQ(packs.available().size(), 1u);
    }

    // A requested download, run to its end.
    void chooseAndWait(const std::string& code) {
        // choose() returns while the download still runs, with loading() already set, so waiting
        // for it to become empty covers the entire download. Failure ends the wait as well, so
        // callers check failed() or the language afterwards.
        packs.choose(code);
        ASSERT_TRUE(nimbra::test::pumpUntil([&] { return !packs.loading(); }));
    }

    // Time-stamped lines: whether the last one ends with `text`.
    bool loggedLast(std::string_view text) {
        const auto lines = log.lines();
        return !lines.empty() && lines.back().ends_with(text);
    }

    // Members are constructed in this order and many take references to earlier ones, so a member
    // has to stay below what it uses. `service` is read by these initializers, so the base class
    // must have created it in its constructor; SetUp() would be too late.
    core::ManualClock clock;
    nimbra::test::TempDir dir;
    std::shared_ptr<InMemoryKeyValueStore> settings = std::make_shared<InMemoryKeyValueStore>();
    MemorySecretStore secrets;
    AppLog log{secrets, *settings, dir.path / "app-log.enc", clock};
    RouteFailureNote failures;
    SiteCatalog catalog{settings};
    Endpoints endpoints{settings, catalog, service->addresses()};
    EndpointProbes probes{endpoints, clock};
    Api api{{
        .clock = clock,
        .endpoints = endpoints,
        .probes = probes,
        .log = log,
        .failures = failures,
        .addresses = service->addresses(),
        .tunnel = nullptr,
        .bypass = {},
        .upgradeDemanded = {},
        // Longer than the pack's own limit, so only that limit ends a hung request.
        .session = net::Session::direct(
            clock, net::Timeouts{std::chrono::seconds(60), std::chrono::seconds(120)}),
    }};
    ApiOperations ops{api, clock};
    LanguagePackStore store{GroupFolder(dir.path / "group")};
    app::AppSettings choices{settings};
    // The preferred "en-US" makes "en" the starting language, which the failure tests expect to
    // find unchanged.
    Localization localization{{
        .settings = *settings,
        .choices = choices,
        .packs = store,
        .resources = kResources,
        .overrides = {},
        .preferredLanguages = {"en-US"},
    }};
    // The version 2.5.0 is the bound against which the catalogue test measures min_app_version.
    LanguagePacks packs{{
        .log = log,
        .clock = clock,
        .store = store,
        .localization = localization,
        .operations = ops,
        .appVersion = [] { return std::string("2.5.0"); },
    }};
};

// Each row settles one rule. Version parts compare as numbers: "2.10" is above 2.5.0 because 10 is
// greater than 5, although as text it would sort below. "2.5" counts as equal to 2.5.0, and a
// minimum that is no text is ignored, so "xf" stays. Names are trimmed; a blank name or one with
// markup drops the row, while a missing name falls back on the code.
TEST_F(LanguagePacksTest, CatalogueKeepsOnlyPacksThisBuildMayUse) {
    script({answer("/v1/app-languages",
                   catalogue({
                       {{"code", "ru"}, {"name", "Русский"}},          // carried built in
                       {{"code", "de"}, {"name", " Deutsch\n"}},       // in the table only
                       {{"code", "xa"}, {"name", "   "}},              // blank name
                       {{"code", "xb"}, {"name", "<b>B</b>"}},         // markup
                       {{"code", "xc"}},                               // no name: the code
                       {{"code", "xd"}, {"min_app_version", "2.10"}},  // above 2.5.0
                       {{"code", "xe"}, {"min_app_version", "2.5"}},   // equal
                       {{"code", "xf"}, {"min_app_version", 99}},      // not a text
                       {{"code", "xg"}, {"rtl", true}, {"version", 7}},
                   }))});
    // The spy has to exist before the refresh to see its signal. The count of 1 below means one
    // signal for the whole new list, not one for each row.
    QSignalSpy changed(&packs, &LanguagePacks::availableChanged);
    run(packs.refreshList());

    // The fields are code, name, right-to-left flag and version. A missing version becomes "0" and
    // the number 7 becomes the text "7". The order is that of the catalogue.
    const std::vector<LanguagePacks::Available> expected{
        {"de", "Deutsch", false, "0"}, {"xc", "xc", false, "0"}, {"xe", "xe", false, "0"},
        {"xf", "xf", false, "0"},      {"xg", "xg", true, "7"},
    };
    EXPECT_EQ(packs.available(), expected);
    EXPECT_EQ(changed.count(), 1);
    // Offered packs join the built-in rows, not yet downloaded.
    const auto rows = packs.pickerOptions();
    const auto de = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.code == "de"; });
    ASSERT_NE(de, rows.end());
    EXPECT_FALSE(de->downloaded);

    // A failed request keeps the last list; an empty one replaces it.
    script({answer("/v1/app-languages", {{"error", {{"code", "boom"}}}}, 500)});
    run(packs.refreshList());
    EXPECT_EQ(packs.available(), expected);
    script({answer("/v1/app-languages", catalogue(Json::array()))});
    run(packs.refreshList());
    EXPECT_TRUE(packs.available().empty());
}

// The seeded packs of the local service install and switch the language at once.
TEST_F(LanguagePacksTest, ChoosingAnOfferedPackDownloadsInstallsAndSwitches) {
    run(packs.refreshList());
    // Fatal on purpose, since the next line reads index 1.
    ASSERT_EQ(packs.available().size(), 2u);
    EXPECT_EQ(packs.available()[1], (LanguagePacks::Available{"fa", "فارسی", true, "1"}));

    QSignalSpy loading(&packs, &LanguagePacks::loadingChanged);
    chooseAndWait("is");
    // One change sets the code when the download starts and one clears it at the end.
    EXPECT_EQ(loading.count(), 2);
    EXPECT_FALSE(packs.failed());
    EXPECT_EQ(localization.code(), "is");
    EXPECT_EQ(localization.string("btn_connect"), "Tengjast");
    EXPECT_EQ(localization.plural("devices_count", 3), "3 tæki");
    // Keys the pack lacks fall back on English.
    EXPECT_EQ(localization.string("btn_topup"), "Top up");
    const auto index = store.installed();
    ASSERT_TRUE(index.contains("is"));
    EXPECT_EQ(index.at("is"), (shared::InstalledPack{"is", "2", "Íslenska", false}));
    // In this line "is" is the language code and "2" the version.
    EXPECT_TRUE(loggedLast("language pack is 2 installed"));

    const auto requests = service->requests("backend");
    const auto asked = std::find_if(requests.begin(), requests.end(),
                                    [](auto& r) { return r.path == "/v1/app-languages/is"; });
    ASSERT_NE(asked, requests.end());
    // The path is recorded without its query, so the two are compared apart. The closing v=2
    // agrees with the version installed above.
    EXPECT_EQ(asked->query, "platform=macos&channel=site&v=2");

    // The right-to-left pack keeps its flag.
    chooseAndWait("fa");
    EXPECT_EQ(localization.code(), "fa");
    EXPECT_TRUE(localization.isRightToLeft("fa"));
    EXPECT_EQ(store.installed().at("fa").version, "1");
}

// Each text is checked on its own against the English text of its key.
TEST_F(LanguagePacksTest, InstallKeepsOnlyTextsThatPassTheChecks) {
    // Placeholders are compared by position and type, not by their order in the text: "%2$@, %1$@"
    // reads the same arguments as the English text. A changed type or a missing placeholder would
    // no longer match the arguments passed in, and a lone "%" starts a placeholder that is not
    // there, so such texts are dropped one by one without failing the pack.
    offerIcelandic("5", {{"code", "is"},
                         {"version", "5"},
                         {"strings",
                          {
                              {"btn_connect", "Tengjast"},
                              {"a11y_status_action", "%2$@, %1$@"},  // swapped: fine
                              {"a11y_devices_of", "%1$d af %2$@"},   // another type
                              {"account_trial_usage", "%1$d MB"},    // one missing
                              {"btn_cancel", "100% hætta"},          // lone "%"
                              {"btn_done", "100%% lokið"},           // escaped
                              {"btn_back", "<b>Til baka</b>"},
                              {"btn_next", ""},
                              {"no_such_key", "Eitthvað"},
                          }},
                         {"plurals",
                          {
                              {"devices_count", {{"one", "%d tæki"}}},  // no "other"
                              {"split_apps_count", {{"few", "%d forrit"}, {"other", "%d forrit"}}},
                              {"period_days_full", {{"dual", "%d"}, {"other", "%d dagar"}}},
                              {"period_days_short", {{"one", "dagur"}, {"other", "%d d."}}},
                              {"period_weeks_full", {{"other", "%d viku%"}}},
                          }}});
    chooseAndWait("is");
    ASSERT_EQ(localization.code(), "is");
    const auto bundle = store.bundle("is");
    ASSERT_TRUE(bundle);

    std::map<std::string, std::string> kept(bundle->strings.begin(), bundle->strings.end());
    // Three of the nine strings remain. Markup, an empty text and a key unknown to English are
    // refused like the broken placeholders.
    EXPECT_EQ(kept, (std::map<std::string, std::string>{{"btn_connect", "Tengjast"},
                                                        {"a11y_status_action", "%2$@, %1$@"},
                                                        {"btn_done", "100%% lokið"}}));
    std::vector<std::string> plurals;
    for (const auto& [key, entry] : bundle->plurals.items()) plurals.push_back(key);
    // One bad form drops its whole entry: "period_days_full" has a good "other" but also "dual",
    // which is no plural category, and "period_weeks_full" ends in a lone "%". A form may leave
    // the number out, so "dagur" for "one" passes.
    EXPECT_EQ(plurals, (std::vector<std::string>{"period_days_short", "split_apps_count"}));
    // The English entry's format key and value type stay; English's "one" is not carried over.
    const Json& entry = bundle->plurals["split_apps_count"];
    const auto english = LanguagePacks::englishPlurals(kResources)["split_apps_count"];
    EXPECT_EQ(entry["NSStringLocalizedFormatKey"], english["NSStringLocalizedFormatKey"]);
    std::string variable;
    // The variable's name is not fixed here. It is found as the member whose value is an object,
    // since the format key beside it holds a plain text.
    for (const auto& [member, value] : entry.items())
        if (value.is_object()) variable = member;
    ASSERT_FALSE(variable.empty());
    EXPECT_EQ(entry[variable]["few"], "%d forrit");
    EXPECT_FALSE(entry[variable].contains("one"));
    EXPECT_EQ(entry[variable]["NSStringFormatValueTypeKey"],
              english[variable]["NSStringFormatValueTypeKey"]);
}

// Each case goes wrong in its own way, yet all must end alike: the failed code is set, the
// language is still English, nothing is stored and one log line tells of it.
TEST_F(LanguagePacksTest, DownloadsThatFailLeaveTheLanguageAndStoreAlone) {
    Json many = Json::object();
    // Counting from 0 up to and including 5000 makes 5001 keys.
    for (int i = 0; i <= 5000; ++i) many["k" + std::to_string(i)] = "x";
    struct Case {
        const char* name;
        Json pack;
        int status = 200;
    };
    // The code has to match exactly, so "IS" does not answer a request for "is". In "too large"
    // the one text is already as long as the cap, so the JSON around it takes the body over.
    const std::vector<Case> cases{
        {"another code", {{"code", "IS"}, {"strings", {{"btn_connect", "Tengjast"}}}}},
        {"nothing passes", {{"code", "is"}, {"strings", {{"btn_cancel", "100% hætta"}}}}},
        {"no code", {{"strings", {{"btn_connect", "Tengjast"}}}}},
        {"too many keys", {{"code", "is"}, {"strings", many}}},
        {"too large",
         {{"code", "is"}, {"strings", {{"btn_connect", std::string(maxLanguagePackBytes, 'a')}}}}},
        {"server error", {{"error", {{"code", "oops"}}}}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        offerIcelandic("2", c.pack);
        // offerIcelandic() scripts its answers with status 200 because the list has to load first.
        // The error status is put in afterwards and so meets just the pack request.
        if (c.status != 200) script({answer("/v1/app-languages/is", c.pack, c.status)});
        QSignalSpy failed(&packs, &LanguagePacks::failedChanged);
        chooseAndWait("is");
        EXPECT_EQ(packs.failed(), "is");
        EXPECT_EQ(localization.code(), "en");
        EXPECT_TRUE(store.installed().empty());
        EXPECT_FALSE(store.bundle("is"));
        EXPECT_TRUE(loggedLast("language pack is: download or check failed"));
        // Choosing a built-in language clears the failure.
        localization.set("ru");
        // The language was moved to "ru" first, so ending on "en" shows that choose() did the
        // switch. It also lets the next case begin in English with no failure set.
        packs.choose("en");
        EXPECT_FALSE(packs.failed());
        EXPECT_EQ(localization.code(), "en");
    }
}

// The pack's cap is held while its bytes arrive; a pack just under it still installs.
TEST_F(LanguagePacksTest, APackJustUnderItsCapInstalls) {
    // The 3900 fillers of 480 letters take up to 497 bytes each with key, quotes, colon and comma,
    // about 1.94 million bytes in all.
    Json pack = {{"code", "is"}, {"strings", {{"btn_connect", "Tengjast"}}}};
    for (int i = 0; i < 3900; ++i)
        pack["strings"]["filler_" + std::to_string(i)] = std::string(480, 'a');
    const std::size_t size = pack.dump().size();
    // Holds the test to its purpose: should the cap change, this fails instead of quietly testing
    // a pack far below it or above it.
    ASSERT_GT(size, maxLanguagePackBytes * 9 / 10);
    ASSERT_LT(size, maxLanguagePackBytes);
    offerIcelandic("3", pack);
    chooseAndWait("is");
    EXPECT_FALSE(packs.failed());
    EXPECT_EQ(localization.code(), "is");
    EXPECT_EQ(localization.string("btn_connect"), "Tengjast");
}

// The limit is measured on the manual clock, so both sides of it can be tested exactly and without
// waiting in real time.
TEST_F(LanguagePacksTest, ADownloadIsAbandonedAfterTwentySecondsOfClockTime) {
    offerIcelandic("2", Json::object());
    Rule hang;
    hang.role = "backend";
    hang.path = "/v1/app-languages/is";
    hang.action = Rule::Action::hang;
    // Set after the list has loaded, so the catalogue is answered and the pack request is the one
    // that hangs.
    script({hang});

    packs.choose("is");
    ASSERT_EQ(packs.loading(), "is");
    // The clock must not move before the request has reached the service; otherwise the limit
    // could end a download that had not yet asked for anything.
    ASSERT_TRUE(nimbra::test::pumpUntil([&] {
        for (const auto& r : service->requests("backend"))
            if (r.path == "/v1/app-languages/is") return true;
        return false;
    }));
    // A second choice while one runs is ignored; a built-in one is not.
    packs.choose("fa");
    EXPECT_EQ(packs.loading(), "is");

    // One second short of the limit the download still runs; the next second reaches it exactly.
    // The event loop then has to turn before the coroutine can finish and clear loading().
    clock.advance(LanguagePacks::downloadLimit - std::chrono::seconds(1));
    EXPECT_EQ(packs.loading(), "is");
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(nimbra::test::pumpUntil([&] { return !packs.loading(); }));
    EXPECT_EQ(packs.failed(), "is");
    EXPECT_EQ(localization.code(), "en");
    EXPECT_TRUE(store.installed().empty());
}

// The user's later choice stands: the pack still installs but does not take over.
TEST_F(LanguagePacksTest, ADownloadEndingAfterAnotherChoiceInstallsWithoutSwitching) {
    run(packs.refreshList());
    // No body is set, so the service's own pack is sent, just 300 ms later. That delay is real
    // time, not the manual clock's, and leaves room for the second choice.
    Rule slow;
    slow.role = "backend";
    slow.path = "/v1/app-languages/is";
    slow.delayMs = 300;
    script({slow});

    packs.choose("is");
    ASSERT_EQ(packs.loading(), "is");
    // A built-in language needs no download and takes effect at once, without stopping the one
    // under way.
    packs.choose("ru");
    EXPECT_EQ(localization.code(), "ru");
    ASSERT_TRUE(nimbra::test::pumpUntil([&] { return !packs.loading(); }));
    EXPECT_TRUE(store.installed().contains("is"));
    EXPECT_EQ(localization.code(), "ru");
}

// A changed version on the backend is fetched quietly; the current language's texts switch.
TEST_F(LanguagePacksTest, RefreshReinstallsAChangedVersionAndSwitchesTheTexts) {
    const auto pack = [](const std::string& version, const std::string& text) {
        return Json{{"code", "is"}, {"version", version}, {"strings", {{"btn_connect", text}}}};
    };
    offerIcelandic("2", pack("2", "Tengjast"));
    chooseAndWait("is");
    ASSERT_EQ(localization.string("btn_connect"), "Tengjast");
    const auto oldFolder = store.directory("is", "2");
    ASSERT_TRUE(oldFolder && std::filesystem::exists(*oldFolder));

    // The same version: nothing is fetched.
    const auto fetched = [&] {
        // Counts the requests recorded so far, so the figure grows over the test: 1 after the
        // first install, still 1 after a refresh with the same version, 2 after the new one.
        int count = 0;
        for (const auto& r : service->requests("backend"))
            count += r.path == "/v1/app-languages/is" ? 1 : 0;
        return count;
    };
    run(packs.refreshList());
    EXPECT_EQ(fetched(), 1);

    QSignalSpy switched(&localization, &Localization::codeChanged);
    QSignalSpy loading(&packs, &LanguagePacks::loadingChanged);
    // No choose() follows: the refresh inside this helper does the update. It signals codeChanged
    // although the code stays "is", so that texts on show are read again, and it leaves loading()
    // untouched.
    offerIcelandic("3", pack("3", "Tengja"));
    EXPECT_EQ(fetched(), 2);
    EXPECT_EQ(localization.string("btn_connect"), "Tengja");
    EXPECT_GE(switched.count(), 1);
    EXPECT_EQ(loading.count(), 0);
    EXPECT_EQ(store.installed().at("is").version, "3");
    EXPECT_FALSE(std::filesystem::exists(*oldFolder));
}

// Versions are the server's text: one shaped like another pack's folder stays in its own.
TEST_F(LanguagePacksTest, AnOddVersionCannotRemoveAnotherPack) {
    script({});
    run(packs.refreshList());
    chooseAndWait("fa");
    const auto faFolder = store.directory("fa", "1");
    ASSERT_TRUE(faFolder && std::filesystem::exists(*faFolder));

    // Version "2" goes in by choice, so that each odd version below arrives as an update, the step
    // that removes a previous folder.
    offerIcelandic("2", {{"code", "is"}, {"version", "2"}, {"strings", {{"btn_connect", "T"}}}});
    chooseAndWait("is");
    for (const std::string odd : {"../fa-1.lproj", "1/../../fa-1", "fa-1"}) {
        SCOPED_TRACE(odd);
        // Read before the offer, because the refresh replaces it and the check below needs the old
        // version to find the folder that should be gone.
        const auto previous = store.installed().at("is").version;
        offerIcelandic(odd,
                       {{"code", "is"}, {"version", odd}, {"strings", {{"btn_connect", "U"}}}});
        const auto folder = store.directory("is", odd);
        ASSERT_TRUE(folder);
        // Whatever slashes or dots the version has, it must end up as a single folder name
        // directly under the root.
        EXPECT_EQ(folder->parent_path(), *store.root());
        EXPECT_EQ(store.installed().at("is").version, odd);
        EXPECT_FALSE(std::filesystem::exists(*store.directory("is", previous)));
        EXPECT_TRUE(std::filesystem::exists(*faFolder / "Localizable.strings"));
        EXPECT_TRUE(store.bundle("fa"));
    }
    // A version that names no folder installs nothing and removes nothing.
    offerIcelandic("..", {{"code", "is"}, {"version", ".."}, {"strings", {{"btn_connect", "V"}}}});
    // "fa-1" is the version of "is" left by the last round of the loop, not the Persian pack.
    EXPECT_EQ(store.installed().at("is").version, "fa-1");
    EXPECT_TRUE(store.bundle("is"));
    EXPECT_TRUE(store.bundle("fa"));
}

}  // namespace
}  // namespace nimbra::data
