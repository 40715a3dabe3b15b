// The server's remote content: the language rule, links, banners and their choice, dismissals,
// the version rule and its comparison, and what survives a restart.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/Data/Formats/InternetDateTime.hpp"
#include "App/Data/RemoteContent.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::data {
namespace {

using Banner = RemoteContent::Banner;
using Type = Banner::Action::Type;

// Turns a parsed object into the map of top-level members that replace() takes, so tests can write
// content as JSON text.
std::map<std::string, Json> content(const Json& object) {
    std::map<std::string, Json> out;
    for (const auto& [key, value] : object.items()) out.emplace(key, value);
    return out;
}

class RemoteContentTest : public ::testing::Test {
protected:
    // The changed notice is posted to the event loop rather than emitted inside replace(), so the
    // tests need the Qt application set up first.
    void SetUp() override { nimbra::test::ensureApp(); }

    // The content in force in a fresh object, as after a restart.
    std::unique_ptr<RemoteContent> reopened() {
        // Shares only the settings and the clock with the fixture's object, so whatever it reports
        // beyond defaults was read from the settings.
        return std::make_unique<RemoteContent>(settings, clock);
    }

    // Lists the banners in the order a user would meet them by dismissing the current one until
    // none is left. It ends only because dismissBanner also hides a banner marked as not
    // dismissible; if such a banner stayed current, the loop would run forever.
    std::vector<std::string> ids(std::string_view plan) {
        std::vector<std::string> out;
        // Each dismissal of the chosen banner shows the next one; the store is left as it was.
        const auto saved = settings.data(RemoteContent::dismissedKey);
        while (const auto banner = remote.currentBanner(plan)) {
            out.push_back(banner->id);
            remote.dismissBanner(banner->id);
        }
        // An absent key is removed again rather than written as an empty value. Putting the key
        // back directly in the settings lets a second call, for another plan, start from the same
        // dismissals.
        if (saved)
            settings.setData(RemoteContent::dismissedKey, *saved);
        else
            settings.remove(RemoteContent::dismissedKey);
        return out;
    }

    // Declaration order matters: remote is constructed from settings and clock, so both must come
    // before it, and they are destroyed after it.
    InMemoryKeyValueStore settings;
    core::ManualClock clock{*parseInternetDateTime("2025-06-01T12:00:00Z")};
    RemoteContent remote{settings, clock};
};

TEST(RemoteContentRules, LanguageRuleTriesCodeServerFormPrimarySubtagThenEnglish) {
    struct Case {
        const char* code;
        const char* object;
        std::optional<std::string> text;
    };
    // The first rows take one candidate away at a time to show the order. With "zh-Hans" the exact
    // key gives "a", without it "zh-CN" gives "b", then "zh" gives "c". Sibling regions are not
    // searched: "de" skips "de-AT" and goes to English. A candidate that is unusable after
    // cleaning counts as missing, so the search continues, and a value that is not an object gives
    // no text.
    const Case cases[] = {
        {"zh-Hans", R"({"zh-Hans":"a","zh-CN":"b","zh":"c","en":"d"})", "a"},
        {"zh-Hans", R"({"zh-CN":"b","zh":"c","en":"d"})", "b"},
        {"zh-Hans", R"({"zh":"c","en":"d"})", "c"},
        // "zh-TW" has no primary-subtag step: simplified Chinese is no stand-in.
        {"zh-Hant", R"({"zh":"c","en":"d"})", "d"},
        {"zh-Hant", R"({"zh-TW":"t","en":"d"})", "t"},
        {"pt-BR", R"({"pt":"p","en":"d"})", "p"},
        {"pt-PT", R"({"pt":"p","pt-BR":"b"})", "p"},
        {"nb", R"({"no":"n","nb-NO":"x"})", "n"},
        {"sr-Latn", R"({"sr":"s"})", "s"},
        {"de", R"({"de-AT":"x","en":"e"})", "e"},
        // Cleaned: trimmed (Unicode spaces too); markup or nothing left moves on.
        {"de", "{\"de\":\" \\u00a0Hallo\\n\",\"en\":\"e\"}", "Hallo"},
        {"de", R"({"de":"<b>Hallo</b>","en":"e"})", "e"},
        {"de", R"({"de":"  ","en":"e"})", "e"},
        {"de", R"({"de":5,"en":"e"})", "e"},
        {"de", R"({"de":"<x>"})", std::nullopt},
        {"de", R"(["en"])", std::nullopt},
        {"de", R"("plain text")", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteContent::text(Json::parse(c.object), c.code), c.text)
            << c.code << " " << c.object;
}

TEST(RemoteContentRules, ServerCodesAndHttpsAddresses) {
    // The match is by exact spelling: "zh-hant" is returned as it came, while "zh-Hant" becomes
    // "zh-TW". Codes without a special server form pass through unchanged.
    const std::pair<const char*, const char*> codes[] = {
        {"zh-Hant", "zh-TW"}, {"zh-Hans", "zh-CN"}, {"nb", "no"},           {"pt-PT", "pt"},
        {"sr-Latn", "sr"},    {"pt-BR", "pt-BR"},   {"zh-hant", "zh-hant"}, {"de", "de"},
    };
    for (const auto& [code, server] : codes) EXPECT_EQ(RemoteContent::serverCode(code), server);

    const std::pair<Json, std::optional<std::string>> urls[] = {
        {"https://example.com/help", "https://example.com/help"},
        {"  HTTPS://example.com/x \n", "HTTPS://example.com/x"},
        {"http://example.com/help", std::nullopt},
        {"https:///nohost", std::nullopt},
        {"https://", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"https://exa mple.com", std::nullopt},
        {"https://example.com/<script>", std::nullopt},
        {"example.com", std::nullopt},
        {42, std::nullopt},
        {Json(), std::nullopt},
    };
    for (const auto& [value, url] : urls)
        EXPECT_EQ(RemoteContent::httpsURL(value), url) << value.dump();
}

TEST(RemoteContentRules, VersionsCompareNumericallyPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        bool lower;
    };
    // A row is true when a is lower than b. Missing trailing parts count as 0, so "1.2" and
    // "1.2.0" are equal. Empty parts are skipped, so "1..2" equals "1.2" and "1..3" is above it. A
    // part that is not a whole number reads as 0, which puts "2-beta" below "1" and turns
    // "1.2-beta" into 1.0. Signs are read: "+3" equals 3 and "-1" is below 0.
    const Case cases[] = {
        {"1.9", "1.10", true},
        {"1.10", "1.9", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2", "1.2.1", true},
        {"0.0.0", "0.0.1", true},
        {"1..2", "1.2", false},
        {"1.2", "1..3", true},
        {"", "0", false},
        {"", "0.0.1", true},
        {"2-beta", "1", true},
        {"1.2-beta", "1.2", true},
        {"+3", "3", false},
        {"-1", "0", true},
        {"1.99999999999999999999", "1.1", true},  // out of range reads as 0
        {"0.1.18", "0.2.0", true},
        {"0.1.18", "0.1.18", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteContent::isVersion(c.a, c.b), c.lower) << c.a << " < " << c.b;
}

TEST_F(RemoteContentTest, LinksKeepOnlyWellFormedHttpsEntries) {
    remote.setCurrentLanguage([] { return std::string("de"); });
    // The entries from "caps" to "not an object" each break one rule: a placement in the wrong
    // case, plain http, a blank id, titles in neither German nor English, and not being an object.
    // Each is dropped alone, without spoiling its neighbours.
    remote.replace(content(Json::parse(R"({"links": [
        {"id": "help", "placement": "support", "url": "https://example.com/help",
         "titles": {"en": "Help", "de": "Hilfe"}, "subtitle": {"de": "Schnell"}},
        {"id": "chat", "placement": "support", "url": "https://example.com/chat",
         "titles": {"en": "Chat"}, "subtitle": " plain line "},
        {"id": "caps", "placement": "Support", "url": "https://example.com/x", "titles": {"en": "X"}},
        {"id": "plain", "placement": "support", "url": "http://example.com/x", "titles": {"en": "X"}},
        {"id": " ", "placement": "support", "url": "https://example.com/x", "titles": {"en": "X"}},
        {"id": "untitled", "placement": "legal", "url": "https://example.com/x", "titles": {"fr": "X"}},
        "not an object",
        {"id": "privacy", "placement": "legal", "url": "https://example.com/privacy",
         "titles": {"en": "Privacy"}, "subtitle": 7}
    ]})")));
    using Link = RemoteContent::Link;
    // "help" has German titles, while "chat" falls back to English. A subtitle may also be a plain
    // string, which is trimmed and used in any language.
    const std::vector<Link> support{
        {"help", "support", "https://example.com/help", "Hilfe", "Schnell"},
        {"chat", "support", "https://example.com/chat", "Chat", "plain line"},
    };
    // The subtitle 7 is unusable, but a subtitle is optional, so the link stays without one.
    const std::vector<Link> legal{
        {"privacy", "legal", "https://example.com/privacy", "Privacy", std::nullopt}};
    EXPECT_EQ(remote.links("support"), support);
    EXPECT_EQ(remote.links("legal"), legal);
    // Asking without a placement returns the three accepted links. "caps" is missing here too, so
    // it was rejected on reading and not merely filtered out by placement.
    EXPECT_EQ(remote.links()->size(), 3u);
    EXPECT_EQ(remote.links("other"), std::vector<Link>{});

    // No list at all is not the same as an empty one.
    remote.replace(content(Json::parse(R"({"links": {"id": "help"}})")));
    // Callers can tell two cases apart: no value means the content has no usable list, while an
    // empty list means the list exists but holds nothing for this placement.
    EXPECT_EQ(remote.links("support"), std::nullopt);
    remote.replace(content(Json::parse(R"({"links": []})")));
    EXPECT_EQ(remote.links("support"), std::vector<Link>{});
}

TEST_F(RemoteContentTest, BannersReadEachMemberLeniently) {
    // The first six entries are valid banners, some with members that fall back to defaults. The
    // last five lack something required: a known kind in the right case, a title left after
    // cleaning, an id, or being an object at all.
    remote.replace(content(Json::parse(R"({"banners": [
        {"id": "a", "kind": "promo", "titles": {"en": "A"}, "texts": {"en": "Body"},
         "action": {"type": "url", "url": "https://example.com/offer", "labels": {"en": "Open"}},
         "priority": 3, "plan": "free", "dismissible": false,
         "starts_at": "2025-03-01T10:00:00Z", "ends_at": "2025-07-01T10:00:00.250+03:00"},
        {"id": "plain-url", "kind": "info", "titles": {"en": "B"},
         "action": {"type": "url", "url": "http://example.com", "labels": {"en": "Open"}}},
        {"id": "no-label", "kind": "info", "titles": {"en": "C"}, "action": {"type": "tariffs"}},
        {"id": "odd-type", "kind": "info", "titles": {"en": "D"},
         "action": {"type": "shop", "labels": {"en": "Go"}}},
        {"id": "loose", "kind": "warning", "titles": {"en": "E"}, "priority": "9",
         "dismissible": "no", "plan": "Paid", "starts_at": "tomorrow", "ends_at": "2025-07-01"},
        {"id": "update", "kind": "warning", "titles": {"en": "F"},
         "action": {"type": "update", "labels": {"en": "Update"}}, "priority": 5.0},
        {"id": "bad-kind", "kind": "Info", "titles": {"en": "G"}},
        {"id": "no-kind", "titles": {"en": "H"}},
        {"id": "no-title", "kind": "info", "titles": {"en": "<i>"}},
        {"kind": "info", "titles": {"en": "I"}},
        null
    ]})")));
    const auto banners = remote.banners();
    ASSERT_EQ(banners.size(), 6u);

    // The end time carries an offset: 10:00:00.250+03:00 is the same instant as 07:00:00.25Z, so
    // both the offset and the fraction must survive parsing.
    const Banner a{
        .id = "a",
        .kind = Banner::Kind::promo,
        .priority = 3,
        .title = "A",
        .text = "Body",
        .action = {Type::url, "https://example.com/offer"},
        .actionLabel = "Open",
        .startsAt = parseInternetDateTime("2025-03-01T10:00:00Z"),
        .endsAt = parseInternetDateTime("2025-07-01T07:00:00.25Z"),
        .plan = "free",
        .dismissible = false,
    };
    EXPECT_EQ(banners[0], a);
    // An action needs a label and a known type, and a url action also needs an https address. When
    // one is missing the type becomes none, but the banner is still shown.
    EXPECT_EQ(banners[1].action.type, Type::none) << "http is no address";
    EXPECT_EQ(banners[1].actionLabel, "Open");
    EXPECT_EQ(banners[2].action.type, Type::none) << "no label, no action";
    EXPECT_EQ(banners[2].actionLabel, std::nullopt);
    EXPECT_EQ(banners[3].action.type, Type::none);
    EXPECT_EQ(banners[3].actionLabel, "Go") << "a found label stays";

    // Wrong types are not converted: the string "9" is no priority and "no" does not make the
    // banner undismissible. "Paid" in the wrong case falls back to "any", and a date without a
    // time gives no limit.
    const auto& loose = banners[4];
    EXPECT_EQ(loose.priority, 0);
    EXPECT_TRUE(loose.dismissible);
    EXPECT_EQ(loose.plan, "any");
    EXPECT_EQ(loose.startsAt, std::nullopt);
    EXPECT_EQ(loose.endsAt, std::nullopt);
    EXPECT_EQ(banners[5].action.type, Type::update);
    // The parser keeps 5.0 as a floating-point number, so it fails the integer check despite its
    // whole value.
    EXPECT_EQ(banners[5].priority, 0) << "only integers are priorities";
}

TEST_F(RemoteContentTest, ChoosesBannerByWindowPlanPriorityAndDismissal) {
    // now = 2025-06-01T12:00:00Z
    remote.replace(content(Json::parse(R"({"banners": [
        {"id": "ended", "kind": "info", "titles": {"en": "x"}, "priority": 99,
         "ends_at": "2025-06-01T12:00:00Z"},
        {"id": "later", "kind": "info", "titles": {"en": "x"}, "priority": 99,
         "starts_at": "2025-06-01T12:00:00.001Z"},
        {"id": "paid-only", "kind": "warning", "titles": {"en": "x"}, "priority": 50,
         "plan": "paid"},
        {"id": "free-low", "kind": "promo", "titles": {"en": "x"}, "priority": 1, "plan": "free"},
        {"id": "starts-now", "kind": "info", "titles": {"en": "x"}, "priority": 10,
         "starts_at": "2025-06-01T12:00:00Z", "ends_at": "2025-06-01T12:00:00.001Z"},
        {"id": "tie", "kind": "info", "titles": {"en": "x"}, "priority": 10},
        {"id": "any-low", "kind": "info", "titles": {"en": "x"}, "dismissible": false}
    ]})")));
    // The two out-of-window banners are skipped in spite of priority 99. "starts-now" and "tie"
    // share priority 10, so their order in the content decides. "any-low" has no priority, reads
    // as 0 and comes last.
    EXPECT_EQ(ids("free"), (std::vector<std::string>{"starts-now", "tie", "free-low", "any-low"}));
    EXPECT_EQ(ids("paid"), (std::vector<std::string>{"paid-only", "starts-now", "tie", "any-low"}));

    // A repeated dismissal must not store the id twice.
    remote.dismissBanner("tie");
    remote.dismissBanner("tie");
    EXPECT_EQ(Json::parse(*settings.data(RemoteContent::dismissedKey)), Json({"tie"}));
    EXPECT_EQ(remote.currentBanner("free")->id, "starts-now");
    // One millisecond closes "starts-now" and opens "later" with priority 99, with no new content
    // applied.
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(remote.currentBanner("free")->id, "later") << "the window moves with the clock";
    // A time passed by the caller takes the place of the clock, so the same content is judged as
    // of the earlier instant.
    EXPECT_EQ(remote.currentBanner("free", *parseInternetDateTime("2025-06-01T12:00:00Z"))->id,
              "starts-now");
}

TEST_F(RemoteContentTest, DismissalsKeepOnlyBannersStillInTheContent) {
    // Builds the smallest valid banners: equal default priority, no window and no plan. The first
    // id in the list that is not dismissed is therefore the current banner.
    const auto withBanners = [&](std::initializer_list<const char*> list) {
        Json banners = Json::array();
        for (const char* id : list)
            banners.push_back({{"id", id}, {"kind", "info"}, {"titles", {{"en", "x"}}}});
        remote.replace({{"banners", banners}});
    };
    const auto stored = [&] { return Json::parse(*settings.data(RemoteContent::dismissedKey)); };

    withBanners({"a", "b", "c"});
    remote.dismissBanner("a");
    remote.dismissBanner("b");
    remote.dismissBanner("gone");
    EXPECT_EQ(stored(), Json({"a", "b"})) << "an id the content does not have is not kept";

    // The new content drops "a" and keeps "b", so replace() prunes the stored dismissals to "b".
    // Without pruning the list would grow with every withdrawn banner.
    withBanners({"b", "c", "d"});
    EXPECT_EQ(stored(), Json({"b"}));
    EXPECT_EQ(remote.currentBanner("free")->id, "c");

    remote.replace({});
    // The key stays with an empty list instead of being removed, which is why stored() can still
    // read it.
    EXPECT_EQ(stored(), Json::array());
    withBanners({"b"});
    EXPECT_EQ(remote.currentBanner("free")->id, "b") << "a withdrawn banner's dismissal lapses";
}

TEST_F(RemoteContentTest, VersionRuleIsCleaned) {
    remote.setCurrentLanguage([] { return std::string("ru"); });
    // The members are cleaned separately: "min" is trimmed to "1.2", markup makes "recommended"
    // absent, and the message follows the current language. One bad member does not cancel the
    // rule.
    remote.replace(content(Json::parse(R"({"app_version": {
        "min": " 1.2 ", "recommended": "<1.3>", "messages": {"en": "Update", "ru": "Обновите"}}})")));
    EXPECT_EQ(remote.versionRule(), (RemoteContent::VersionRule{"1.2", std::nullopt, "Обновите"}));
    // A rule that is not an object counts as no rule, not as a minimum version.
    remote.replace(content(Json::parse(R"({"app_version": "1.2"})")));
    EXPECT_EQ(remote.versionRule(), std::nullopt);
}

TEST_F(RemoteContentTest, ContentPersistsAndIsReplacedWhole) {
    QSignalSpy changed(&remote, &RemoteContent::changed);
    remote.replace(content(Json::parse(R"({
        "links": [{"id": "help", "placement": "support", "url": "https://example.com",
                   "titles": {"en": "Help"}}],
        "banners": null,
        "app_version": {"min": "1.0"},
        "strings": {"overrides": {"en": {"btn_ok": "Okay"}}},
        "features": {"partial_bonus": false},
        "poll_after_sec": 60
    })")));
    EXPECT_EQ(changed.count(), 0) << "the notice is posted, not sent from inside";
    // The posted notice arrives only once the event loop runs, and one replace() gives one notice.
    ASSERT_TRUE(nimbra::test::pumpUntil([&] { return changed.count() == 1; }));

    const auto stored = Json::parse(*settings.data(RemoteContent::storedKey));
    // Six members go in and four are stored: links, app_version, strings and features. A null
    // member counts as absent, and a member outside the content's own set is left out.
    EXPECT_EQ(stored.size(), 4u) << stored.dump();
    EXPECT_FALSE(stored.contains("banners"));
    EXPECT_FALSE(stored.contains("poll_after_sec"));

    const auto next = reopened();
    EXPECT_EQ(next->links("support")->front().title, "Help");
    EXPECT_EQ(next->versionRule()->min, "1.0");
    EXPECT_EQ(next->strings().value("btn_ok", "en", "OK"), "Okay");
    EXPECT_FALSE(next->features().isOn(RemoteFeatures::partialBonus));

    // An empty content clears everything, the stored switches and overrides too.
    remote.replace({});
    // Clearing is itself stored, as an empty object, so a restart does not bring the old content
    // back. The separate key for the switches is removed instead.
    EXPECT_EQ(settings.data(RemoteContent::storedKey), "{}");
    EXPECT_EQ(remote.links(), std::nullopt);
    EXPECT_TRUE(remote.banners().empty());
    EXPECT_EQ(remote.versionRule(), std::nullopt);
    EXPECT_FALSE(settings.contains(RemoteFeatures::storedKey));
    EXPECT_EQ(remote.strings().value("btn_ok", "en", "OK"), std::nullopt);
}

TEST_F(RemoteContentTest, UnreadableStoredContentStartsEmpty) {
    // The first value is not JSON at all; the other two are valid JSON but not objects. All three
    // must be treated the same.
    for (const char* bytes : {"not json", "[1,2]", "\"text\""}) {
        settings.setData(RemoteContent::storedKey, bytes);
        // Puts a leftover switch beside the unreadable content. Constructing the object has to
        // remove it, or a switch would stay in force with no content behind it.
        settings.setData(RemoteFeatures::storedKey, R"({"partial_bonus": false})");
        const auto next = reopened();
        EXPECT_EQ(next->links(), std::nullopt) << bytes;
        EXPECT_FALSE(settings.contains(RemoteFeatures::storedKey)) << "rebuilt from the content";
    }
}

}  // namespace
}  // namespace nimbra::data
