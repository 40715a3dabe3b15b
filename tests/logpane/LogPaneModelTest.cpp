// The journal by local day under a zone far from UTC, and the log pane's model over the real
// services: the change notice, clearing with the daemon's answer, the privacy page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "App/UI/EventLogDays.hpp"
#include "App/UI/LogPaneModel.hpp"
#include "tests/app/AppStateFixture.hpp"

namespace nimbra::app::test {
namespace {

// UTC+05:45 all year: a day split at UTC midnight, or times written in UTC, show.
[[maybe_unused]] const bool logPaneZone = [] {
    // Runs while the program's globals are set up, before main and so before the tests convert a
    // time. The last argument makes it replace a TZ the machine already has, so results are the
    // same on a developer's desktop and on a build server.
    setenv("TZ", "Asia/Kathmandu", 1);
    return true;
}();

using Entry = data::EventLog::Entry;
using Kind = data::EventLog::Kind;
using Tone = EventLogDays::Tone;

// A wall-clock time in that zone.
core::Clock::TimePoint kathmandu(int year, int month, int day, int hour, int minute) {
    // Value-initialised, so the seconds and the fields not set below are zero.
    std::tm parts{};
    // tm counts years from 1900 and months from zero: December 2026 goes in as 126 and 11.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    // timegm reads the fields as UTC whatever TZ says, and taking off 345 minutes (5 h 45 min)
    // gives the true instant: 00:30 on 18 December becomes 18:45 UTC on the 17th. The expected
    // values therefore don't lean on the local-time conversion under test.
    return std::chrono::system_clock::from_time_t(::timegm(&parts)) - std::chrono::minutes(345);
}

// The caller picks the id, so expected lists can name entries by letter. The kind has a default
// because grouping is checked by date and order alone.
Entry entry(std::string id, core::Clock::TimePoint date, Kind kind = Kind::connected) {
    return Entry{std::move(id), date, kind, std::nullopt};
}

struct DaysCase {
    const char* name;
    // In the order the entries were added, which need not be date order.
    std::vector<Entry> journal;
    // Title and entry ids of each day, in the order listed.
    std::vector<std::pair<std::string, std::vector<std::string>>> days;
};

// The times sit where a UTC split would go wrong. 00:30 and 09:30 on the 18th are 18:45 UTC on the
// 17th and 03:45 UTC on the 18th, yet must share a heading; 23:30 on the 16th and 00:10 on the
// 17th both fall on the 16th in UTC, yet must be parted.
TEST(EventLogDaysTest, GroupsByLocalDayNewestFirst) {
    // Fixed, because "Today", "Yesterday" and whether a title carries the year are all judged
    // against it.
    const auto now = kathmandu(2026, 12, 18, 10, 0);
    const std::vector<DaysCase> cases = {
        {"early and late of one local day: one heading, the later first",
         {entry("a", kathmandu(2026, 12, 18, 0, 30)), entry("b", kathmandu(2026, 12, 18, 9, 30))},
         {{"Today", {"b", "a"}}}},
        {"late evening and just after midnight: two days",
         {entry("a", kathmandu(2026, 12, 16, 23, 30)), entry("b", kathmandu(2026, 12, 17, 0, 10))},
         {{"Yesterday", {"b"}}, {"Dec 16", {"a"}}}},
        {"earlier this year without the year, last year with it",
         {entry("a", kathmandu(2025, 12, 31, 23, 59)), entry("b", kathmandu(2026, 1, 1, 0, 0)),
          entry("c", kathmandu(2026, 3, 5, 12, 0))},
         {{"Mar 5", {"c"}}, {"Jan 1", {"b"}}, {"Dec 31, 2025", {"a"}}}},
        {"out of date order: days newest first, a day in reverse journal order",
         {entry("a", kathmandu(2026, 12, 18, 8, 0)), entry("b", kathmandu(2026, 12, 10, 8, 0)),
          entry("c", kathmandu(2026, 12, 18, 7, 0)), entry("d", kathmandu(2026, 12, 17, 22, 0))},
         {{"Today", {"c", "a"}}, {"Yesterday", {"d"}}, {"Dec 10", {"b"}}}},
        {"an empty journal has no days", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Flattened to titles and ids, so one comparison covers the headings, their order, and
        // which entries each holds in what order.
        std::vector<std::pair<std::string, std::vector<std::string>>> got;
        for (const auto& day : EventLogDays::group(c.journal, now)) {
            std::vector<std::string> ids;
            for (const auto& item : day.items) ids.push_back(item.id);
            got.emplace_back(day.title, ids);
        }
        EXPECT_EQ(got, c.days);
    }
}

// The day's id is its local midnight in seconds; a time is the local wall clock.
TEST(EventLogDaysTest, IdsAndTimesAreLocal) {
    // The entry is half an hour past midnight, so an id taken from the entry's own time would end
    // up 1800 seconds too high and fail.
    const auto days = EventLogDays::group({entry("a", kathmandu(2026, 12, 18, 0, 30))},
                                          kathmandu(2026, 12, 18, 10, 0));
    // Stops here on a wrong count, since days[0] below needs an element.
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].id, "1797531300.0");  // 2026-12-18 00:00 +05:45
    EXPECT_EQ(EventLogDays::rowTime(kathmandu(2026, 12, 18, 0, 30)), "00:30");
    EXPECT_EQ(EventLogDays::rowTime(kathmandu(2026, 12, 18, 23, 5)), "23:05");
}

TEST(EventLogDaysTest, ToneOfEachKind) {
    const std::vector<std::pair<Kind, Tone>> cases = {
        {Kind::connecting, Tone::secondary}, {Kind::disconnected, Tone::secondary},
        {Kind::connected, Tone::tint},       {Kind::updated, Tone::tint},
        {Kind::subEnded, Tone::error},       {Kind::failed, Tone::error},
        {Kind::reconnecting, Tone::warning}, {Kind::serverSwitch, Tone::warning},
        {Kind::noInternet, Tone::warning},   {Kind::killSwitch, Tone::warning},
    };
    for (const auto& [kind, tone] : cases) {
        SCOPED_TRACE(std::string(data::EventLog::kindText(kind)));
        EXPECT_EQ(EventLogDays::tone(kind), tone);
    }
}

class LogPaneModelTest : public AppStateTest {
protected:
    // Builds the state object and the model on first use and returns the same model afterwards. A
    // test can therefore fill the settings, or call make() itself, before the pane first reads
    // anything.
    LogPaneModel& pane() {
        if (!model) make();
        if (!paneModel)
            paneModel = std::make_unique<LogPaneModel>(LogPaneModel::Parts::from(*model), services);
        return *paneModel;
    }

    // The ids of the entries shown, day by day.
    std::vector<std::vector<QString>> shownIds() {
        // Goes through the same variant maps and string keys the model hands out, so a renamed key
        // shows up as missing or empty ids.
        std::vector<std::vector<QString>> out;
        for (const auto& day : pane().days()) {
            std::vector<QString> ids;
            for (const auto& item : day.toMap().value("items").toList())
                ids.push_back(item.toMap().value("id").toString());
            out.push_back(ids);
        }
        return out;
    }

    std::vector<std::string> shownToasts;
    // Built from the state object and services the base fixture holds; as a member of the derived
    // class it is destroyed before them.
    std::unique_ptr<LogPaneModel> paneModel;
};

// An entry added elsewhere shows once the notice arrives; a journal that does not decode shows
// as empty.
TEST_F(LogPaneModelTest, ReadsTheJournalAndReloadsOnItsNotice) {
    // Must come before the first pane() call, so that the model starts from the unreadable
    // journal.
    settings->setData(data::EventLog::storeKey, "not a journal");
    EXPECT_TRUE(pane().empty());
    EXPECT_TRUE(pane().days().isEmpty());

    services.events.add(Kind::connecting);
    clock.advance(std::chrono::minutes(1));
    services.events.add(Kind::connected);
    // The notice is delivered through the event loop, so the new entries are waited for.
    ASSERT_TRUE(pumpUntil([&] { return pane().events().size() == 2; }));
    EXPECT_FALSE(pane().empty());
    // The journal lists the oldest first and the pane the newest first, hence index 1 before 0
    // below.
    const auto entries = services.events.entries();
    EXPECT_EQ(shownIds(),
              (std::vector<std::vector<QString>>{
                  {QString::fromStdString(entries[1].id), QString::fromStdString(entries[0].id)}}));
    const auto row = pane().days()[0].toMap().value("items").toList()[0].toMap();
    EXPECT_EQ(row.value("tone").toString(), "tint");
    EXPECT_EQ(row.value("label").toString(),
              row.value("time").toString() + ", " + row.value("text").toString());
    EXPECT_EQ(row.value("text").toString().toStdString(),
              data::EventLog::text(entries[1], services.localization));
}

// Clearing empties the journal, the application log and the last error at once, whatever the
// daemon does; only an answer that is not a confirmation brings the toast.
TEST_F(LogPaneModelTest, ClearingAsksTheDaemonAndSaysWhenItDidNotConfirm) {
    struct Case {
        const char* name;
        FakeDaemon::Answer answer;
        bool toast;
    };
    const std::vector<Case> cases = {
        {"confirmed", FakeDaemon::reply({{"ok", true}}), false},
        {"refused", FakeDaemon::reply({{"ok", false}, {"error", "busy"}}), true},
        {"no answer in time", FakeDaemon::silent(), true},
        {"not running", FakeDaemon::error(vpn::DaemonClient::ClientError::Kind::unreachable), true},
    };
    auto& vm = make();
    // The signal also fires when a toast goes away, so an empty toast is skipped.
    QObject::connect(&vm.root, &RootState::toastChanged, [&] {
        if (vm.root.toast()) shownToasts.push_back(vm.root.toast()->text.toStdString());
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shownToasts.clear();
        services.events.add(Kind::failed);
        services.log.write("a line");
        services.errors.post("engine_exit", "detail");
        // The pane must show the entry first; otherwise its being empty after clear() would prove
        // nothing.
        ASSERT_TRUE(pumpUntil([&] { return !pane().empty(); }));
        daemon->on("log_clear", {c.answer});
        // The count runs on across the cases, so each compares with its own starting value.
        const auto asked = daemon->count("log_clear");

        pane().clear();
        // Nothing pumps the event loop between clear() and these checks, so they hold before the
        // daemon's answer is handled.
        EXPECT_TRUE(pane().empty());
        EXPECT_TRUE(services.events.entries().empty());
        EXPECT_TRUE(services.log.lines().empty());
        EXPECT_FALSE(services.errors.detail());
        EXPECT_FALSE(settings->data(data::TunnelErrorRelay::kErrorKey));
        // Waits for outstanding work to finish, so that the confirmed case's lack of a toast is a
        // result and not just too early a look.
        ASSERT_TRUE(runUntil([&] { return services.idle(); }, std::chrono::seconds(1)));
        EXPECT_EQ(daemon->count("log_clear"), asked + 1);
        EXPECT_EQ(shownToasts, c.toast ? std::vector<std::string>{text("log_clear_unconfirmed")}
                                       : std::vector<std::string>{});
        clock.advance(std::chrono::seconds(10));
    }
}

// The privacy page of the signed-in site, labelled with its host; done closes it.
TEST_F(LogPaneModelTest, OpensThePrivacyPage) {
    pane().openPrivacy();
    // The page arrives later than the call; until then the map is empty, as it is again after
    // closing.
    ASSERT_TRUE(pumpUntil([&] { return !pane().webPage().isEmpty(); }));
    const auto base = services.endpoints.paymenterBase(model->session.site().id);
    const auto page = pane().webPage();
    EXPECT_EQ(page.value("url").toString().toStdString(), base + "/privacy");
    EXPECT_FALSE(page.value("domainLabel").toString().contains("https://"));
    EXPECT_TRUE(base.find(page.value("domainLabel").toString().toStdString()) != std::string::npos);
    EXPECT_FALSE(page.value("id").toString().isEmpty());
    pane().closeWebPage();
    EXPECT_TRUE(pane().webPage().isEmpty());
}

}  // namespace
}  // namespace nimbra::app::test
