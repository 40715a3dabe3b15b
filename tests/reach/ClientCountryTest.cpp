/*
 * Tests how the client's country is found: four services are raced, then the time zone and the
 * system region serve as fallbacks, and the outcome is remembered for an hour. The fixture scripts
 * the local service's answers by role and hands ClientCountry a manual clock and two lookups that
 * read the fixture's fields. Since outcomes are remembered, tests that call detect() repeatedly
 * must forget() or advance the clock between cases. The last two tests need no service and check
 * the static parsers for the time zone and the locale.
 */
#include "App/Data/ClientCountry.hpp"

#include <gtest/gtest.h>

#include <QCoroTask>

#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::data {
namespace {

using namespace std::chrono_literals;
using devservice::Rule;
using Answer = ClientCountry::Answer;

// The race's roles in table order.
constexpr std::array<const char*, 4> kRoles{"country-text", "country-json", "country-iso",
                                            "country-trace"};

// Builds a rule that replies with a body, with status 200 unless another is given.
Rule answering(std::string role, std::string body, int status = 200) {
    Rule rule;
    rule.role = std::move(role);
    rule.status = status;
    rule.body = std::move(body);
    return rule;
}

Rule acting(std::string role, Rule::Action action) {
    Rule rule;
    rule.role = std::move(role);
    rule.action = action;
    return rule;
}

class ClientCountryTest : public test::LocalServiceTest {
protected:
    // Scripts each service: a body answered with 200, or the connection closed when absent.
    static void script(const std::array<std::optional<std::string>, 4>& bodies) {
        std::vector<Rule> rules;
        for (std::size_t i = 0; i < kRoles.size(); ++i) {
            rules.push_back(bodies[i] ? answering(kRoles[i], *bodies[i])
                                      : acting(kRoles[i], Rule::Action::close));
        }
        service->setRules(std::move(rules), false);
    }
    // An empty initialiser leaves all four bodies absent, so every service closes its connection.
    static void allDown() { script({}); }
    // Counts the logged requests of all roles together.
    static std::size_t asked() { return service->requests().size(); }

    // Waiting runs the Qt event loop, which lets the exchange with the local service proceed until
    // the answer is there.
    Answer detect() { return QCoro::waitFor(country.detect()); }

    // These three are declared before the country that refers to them, so they are built first and
    // destroyed last. The lookups read zone and region when called, so a test may change them
    // between two detections.
    core::ManualClock clock;
    std::optional<std::string> zone;
    std::optional<std::string> region;
    ClientCountry country{
        clock, service->addresses().countryServices,
        ClientCountry::Environment{[this] { return zone; }, [this] { return region; }}};
};

TEST_F(ClientCountryTest, TheFirstGoodAnswerWinsAndTheSlowerServicesAreCancelled) {
    // The last service answers while the three started before it never do: no time passes on
    // the clock, so only a race that asks all four at once and cancels the rest can end.
    service->setRules(
        {acting("country-text", Rule::Action::hang), acting("country-json", Rule::Action::hang),
         acting("country-iso", Rule::Action::hang), answering("country-trace", "ip=1\nloc=fr\n")},
        false);
    // The trace page says "loc=fr" and the answer is "FR": codes are turned to upper case.
    EXPECT_EQ(detect(), (Answer{"FR", "ip"}));
    // A loser may be cancelled before its request is even written; none is asked twice, and
    // every exchange has ended.
    for (const char* role : kRoles) EXPECT_LE(service->requests(role).size(), 1u) << role;
    EXPECT_EQ(service->requests("country-trace").size(), 1u);
    // A time-out left behind by a cancelled request would still be counted here.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ClientCountryTest, OnlyTwoLettersOtherThanXXCountAndBadAnswersLeaveTheOthersInTheRace) {
    using Bodies = std::array<std::optional<std::string>, 4>;
    struct Case {
        const char* name;
        Bodies bodies;
        std::optional<std::string> code;
    };
    // A service that is down closes the connection.
    constexpr auto down = std::nullopt;
    // The columns follow kRoles: text, JSON, ISO, trace. In the last row "D1" has a digit, "DEU"
    // is too long and XX is refused, which leaves "es" from the JSON service to win as "ES".
    const Case cases[] = {
        {"lower case and a line break", {"de\n", down, down, down}, "DE"},
        {"blanks around the JSON value",
         {down, R"({"ip":"1","country":" at "})", down, down},
         "AT"},
        {"trace line ending in CR LF", {down, down, down, "fl=1\r\nloc=nl\r\nip=2\r\n"}, "NL"},
        {"loc=XX is refused", {down, down, down, "ip=1\nloc=XX\n"}, std::nullopt},
        {"xx in any case is refused", {"xX", down, "xx\n", down}, std::nullopt},
        {"a trace page without loc", {down, down, down, "ip=1\nlocation=DE\n"}, std::nullopt},
        {"a JSON number", {down, R"({"country":49})", down, down}, std::nullopt},
        {"a JSON array", {down, R"(["DE"])", down, down}, std::nullopt},
        {"not UTF-8", {"\xff\xfe", down, down, down}, std::nullopt},
        {"bad answers beside a good one", {"D1", R"({"country":"es"})", "DEU", "loc=XX\n"}, "ES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.bodies);
        // The clock stands still in this test, so without this the first case's answer would be
        // returned for all the others.
        country.forget();
        const Answer answer = detect();
        EXPECT_EQ(answer.code, c.code);
        // Zone and region are unset here, so a race without a winner has nothing to fall back on
        // and ends as "unknown".
        EXPECT_EQ(answer.source, c.code ? "ip" : "unknown");
    }
}

TEST_F(ClientCountryTest, AnAnswerOtherThan200GivesNothing) {
    // Two of the services send a well-formed "DE", but with 500 and 204, so the status alone rules
    // them out.
    service->setRules(
        {answering("country-text", "DE", 500), answering("country-json", "", 404),
         answering("country-iso", "DE", 204), acting("country-trace", Rule::Action::close)},
        false);
    EXPECT_EQ(detect(), (Answer{std::nullopt, "unknown"}));
}

TEST_F(ClientCountryTest, WithoutTheServicesTheTimeZoneThenTheRegionDecide) {
    struct Case {
        std::optional<std::string> zone;
        std::optional<std::string> region;
        Answer expected;
    };
    // A listed zone beats the region: Asia/Shanghai with "DE" gives CN. Europe/Berlin names no
    // country here, so "de" decides and becomes DE. The region "419" is not two letters and counts
    // as none.
    const Case cases[] = {
        {"Asia/Shanghai", "DE", {"CN", "time zone"}},
        {"Asia/Kashgar", std::nullopt, {"CN", "time zone"}},
        {"Europe/Kaliningrad", "de", {"RU", "time zone"}},
        {"Asia/Anadyr", std::nullopt, {"RU", "time zone"}},
        {"Europe/Berlin", "de", {"DE", "system region"}},
        // Identifiers match exactly.
        {"asia/shanghai", "fr", {"FR", "system region"}},
        {std::nullopt, "419", {std::nullopt, "unknown"}},
        {"Europe/Paris", std::nullopt, {std::nullopt, "unknown"}},
    };
    allDown();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone.value_or("no zone") + " / " + c.region.value_or("no region"));
        zone = c.zone;
        region = c.region;
        // Drops the previous row's answer, which the unmoved clock would otherwise keep valid.
        country.forget();
        EXPECT_EQ(detect(), c.expected);
    }
}

TEST_F(ClientCountryTest, AnyAnswerIsKeptForAnHourAndForgetEndsIt) {
    allDown();
    EXPECT_EQ(detect(), (Answer{std::nullopt, "unknown"}));
    std::size_t seen = asked();
    EXPECT_GE(seen, 4u);

    // The services answer again, but "unknown" is remembered like any answer.
    service->setRules({}, false);
    // One second short of the hour, so the remembered answer must be returned without a new
    // request.
    clock.advance(3599s);
    EXPECT_EQ(detect(), (Answer{std::nullopt, "unknown"}));
    EXPECT_EQ(asked(), seen);

    // At exactly 3600 seconds the answer has expired. With no rules set the services give their
    // default reply, which yields DE.
    clock.advance(1s);
    EXPECT_EQ(detect(), (Answer{"DE", "ip"}));
    EXPECT_GT(asked(), seen);
    // A cancelled loser may still reach the log late, so the log cannot show the memory here; an
    // answer from memory is there before any exchange could have run.
    auto remembered = country.detect();
    // The task is finished before the event loop runs again, which a network exchange could not
    // manage.
    ASSERT_TRUE(remembered.isReady());
    EXPECT_EQ(QCoro::waitFor(remembered), (Answer{"DE", "ip"}));
    seen = asked();

    // The DE answer is still fresh, so only forgetting it lets the region be consulted.
    country.forget();
    allDown();
    region = "pl";
    EXPECT_EQ(detect(), (Answer{"PL", "system region"}));
    EXPECT_GT(asked(), seen);
}

TEST(ClientCountryLookups, TheTimeZoneComesFromTZThenEtcTimezoneThenTheLocaltimeLink) {
    const test::TempDir dir;
    namespace fs = std::filesystem;
    const fs::path timezone = dir.path / "timezone";
    const fs::path localtime = dir.path / "localtime";
    const fs::path plainFile = dir.path / "plain";
    // A regular file, as opposed to a link, from which no zone name can be read.
    dir.put("plain", "TZif2");
    const fs::path berlinLink = dir.path / "berlin-link";
    // Creating a symbolic link does not require its target to exist, so the zone file need not be
    // installed.
    fs::create_symlink("/usr/share/zoneinfo/Europe/Berlin", berlinLink);

    struct Case {
        const char* name;
        // An absent value means the variable is unset, while "" means it is set but empty. Both
        // pass on to the next source.
        std::optional<std::string> tz;
        std::optional<std::string> timezoneFile;
        std::optional<std::string> localtimeTarget;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"TZ as an identifier", "Asia/Shanghai", "Europe/Paris\n", {}, "Asia/Shanghai"},
        {"TZ with a leading colon", ":Europe/Moscow", {}, {}, "Europe/Moscow"},
        {"TZ naming a zoneinfo file", ":/usr/share/zoneinfo/Asia/Harbin", {}, {}, "Asia/Harbin"},
        {"TZ naming a link", ":" + berlinLink.string(), "Europe/Paris", {}, "Europe/Berlin"},
        {"TZ naming a plain file", plainFile.string(), "Europe/Paris", {}, "Europe/Paris"},
        {"empty TZ", "", "Europe/Samara\n", {}, "Europe/Samara"},
        {"/etc/timezone, blanks trimmed", {}, "  Asia/Tomsk \n", "/x/zoneinfo/UTC", "Asia/Tomsk"},
        {"empty /etc/timezone", {}, "\n", "/usr/share/zoneinfo/Asia/Urumqi", "Asia/Urumqi"},
        {"relative link", {}, {}, "../usr/share/zoneinfo/Europe/Kaliningrad", "Europe/Kaliningrad"},
        {"link outside zoneinfo", {}, {}, "/etc/elsewhere/Europe/Berlin", {}},
        {"link to the folder itself", {}, {}, "/usr/share/zoneinfo/", {}},
        {"nothing at all", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left. Removing a missing file is no error, but creating a
        // link over an existing one would throw.
        fs::remove(timezone);
        fs::remove(localtime);
        if (c.timezoneFile) dir.put("timezone", *c.timezoneFile);
        if (c.localtimeTarget) fs::create_symlink(*c.localtimeTarget, localtime);
        // The view points into the case's own string, which outlives the call.
        const auto tz = c.tz ? std::optional<std::string_view>(*c.tz) : std::nullopt;
        EXPECT_EQ(ClientCountry::timeZoneFrom(tz, timezone, localtime), c.expected);
    }
    // A localtime that is a copy of the zone file names nothing.
    EXPECT_EQ(ClientCountry::timeZoneFrom(std::nullopt, timezone, plainFile), std::nullopt);
}

TEST(ClientCountryLookups, TheRegionIsTheLocaleNamesTerritory) {
    // The territory is returned as written: "pt_br" gives "br" and "es_419" gives "419". Upper
    // case and the two-letter check are not applied at this stage.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"de_DE.UTF-8", "DE"},
        {"es_419.UTF-8", "419"},
        {"sr_RS@latin", "RS"},
        {"pt_br", "br"},
        {"C.UTF-8", {}},
        {"POSIX", {}},
        {"de", {}},
        {"en_", {}},
        {"", {}},
    };
    for (const auto& [name, region] : cases) {
        EXPECT_EQ(ClientCountry::regionOfLocale(name), region) << name;
    }
}

}  // namespace
}  // namespace nimbra::data
