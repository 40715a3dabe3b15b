/*
 * Exercises a journal that keeps its entries as a JSON array under "event_log" and announces a
 * change with didChange. add() stamps an entry from the clock, drops a quick repeat of the newest
 * one, caps the list and writes it back, while the notice waits for the event loop of the main
 * thread. The clock is set by hand, so time moves just when a test says so. Tests that count
 * notices have to run the event loop first.
 */
#include <thread>

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QThread>
#include <nlohmann/json.hpp>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Stores/EventLog.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/stores/StoreTestSupport.hpp"

namespace nimbra::data {
namespace {

using namespace std::chrono_literals;
using Kind = EventLog::Kind;
using test::at;

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override { nimbra::test::ensureApp(); }

    // Handed in, not installed for the process: the journal reads no process-wide texts.
    const TableLocalization texts{
        "de", TableLocalization::Table{{"log_ev_failed", "Verbindung fehlgeschlagen"}},
        TableLocalization::Table{{"log_ev_failed", "Connection failed"},
                                 {"log_ev_connecting", "Connecting to %@ (100%%)"},
                                 {"log_ev_updated", "Updated to %d"}}};

    test::TempStores t;
    test::ManualClock clock{at(1767621787900)};  // 2026-01-05 14:03:07.900 UTC
    // Takes the store and the clock, so it is declared after both and destroyed before them.
    EventLog log{*t.defaults, clock};

    nlohmann::json stored() const {
        return nlohmann::json::parse(t.defaults->data("event_log").value_or("null"));
    }
};

TEST_F(EventLogTest, RepeatsOfTheNewestEntryWithinFiveSecondsAreDropped) {
    struct Step {
        // Counted from the step before, not from the start of the case; it may be negative to turn
        // the clock back.
        std::chrono::milliseconds after;
        Kind kind;
        std::optional<std::string> arg;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::size_t expected;
    };
    // A repeat needs the same kind and the same argument as the newest entry: "A", reconnecting,
    // "A" gives three entries even within 2 s. A clock that went back an hour still counts as
    // within the five seconds.
    const Case cases[] = {
        {"same 2 s apart",
         {{0ms, Kind::connecting, "Automatic"}, {2s, Kind::connecting, "Automatic"}},
         1},
        {"same 6 s apart",
         {{0ms, Kind::connecting, "Automatic"}, {6s, Kind::connecting, "Automatic"}},
         2},
        {"just under 5 s", {{0ms, Kind::failed, {}}, {4999ms, Kind::failed, {}}}, 1},
        {"other server", {{0ms, Kind::connecting, "Paris"}, {500ms, Kind::connecting, "Oslo"}}, 2},
        {"no argument twice", {{0ms, Kind::reconnecting, {}}, {500ms, Kind::reconnecting, {}}}, 1},
        {"argument versus none", {{0ms, Kind::updated, "1.0"}, {500ms, Kind::updated, {}}}, 2},
        {"only newest compared",
         {{0ms, Kind::connecting, "A"}, {1s, Kind::reconnecting, {}}, {1s, Kind::connecting, "A"}},
         3},
        {"newest in the future", {{0ms, Kind::failed, {}}, {-1h, Kind::failed, {}}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Delivers what clear() and earlier cases have posted before the spy connects, so that it
        // counts the notices of this case alone.
        QCoreApplication::processEvents();
        QSignalSpy spy(&log, &EventLog::didChange);
        for (const auto& step : c.steps) {
            // Only the time moves: the event loop stays untouched until the check below.
            clock.set(clock.now() + step.after);
            log.add(step.kind, step.arg);
        }
        EXPECT_TRUE(spy.isEmpty());  // never delivered inside add()
        QCoreApplication::processEvents();
        EXPECT_EQ(log.entries().size(), c.expected);
        // One notice for each entry kept: notices are not merged, and a dropped repeat sends none.
        EXPECT_EQ(static_cast<std::size_t>(spy.size()), c.expected);
    }
}

TEST_F(EventLogTest, StoredFormAndCap) {
    for (int i = 0; i < 201; ++i) {
        log.add(Kind::updated, std::to_string(i));
    }
    log.add(Kind::failed);
    const auto json = stored();
    ASSERT_EQ(json.size(), 200u);
    // 201 updates and one failure make 202 entries; with 200 kept, "0" and "1" are gone and "2" is
    // the oldest. The clock stands still, but the arguments differ, so none is taken for a repeat.
    EXPECT_EQ(json[0]["arg"], "2");
    const auto& newest = json[199];
    EXPECT_EQ(newest["kind"], "failed");
    EXPECT_FALSE(newest.contains("arg"));
    // Stored in seconds with the fraction, shifted from Unix time: 1767621787.9 becomes
    // 789314587.9.
    EXPECT_DOUBLE_EQ(newest["date"].get<double>(), 1767621787.9 - 978307200.0);
    const std::string id = newest["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(id).toUpper().toStdString(), id);

    const auto entries = log.entries();
    EXPECT_EQ(entries.back().id, id);
    EXPECT_EQ(entries.back().date, clock.now());
}

TEST_F(EventLogTest, UndecodableEntriesAreSkippedOneByOne) {
    const auto good =
        R"({"id":"6f1c2a4e-0b1d-4c7a-9e55-1234567890ab","date":789314587.5,"kind":"connected","arg":null})";
    const std::string array =
        std::string("[") + good +
        R"(,{"id":"6F1C2A4E-0B1D-4C7A-9E55-1234567890AC","date":1,"kind":"teleported"})"
        R"(,{"id":"not-a-uuid","date":1,"kind":"failed"})"
        R"(,{"id":"6F1C2A4E-0B1D-4C7A-9E55-1234567890AD","kind":"failed"})"
        R"(,{"id":"6F1C2A4E-0B1D-4C7A-9E55-1234567890AE","date":1,"kind":"failed","arg":5}])";
    t.defaults->setData("event_log", array);
    const auto entries = log.entries();
    // The four others fail on an unknown kind, an id that is no UUID, a missing date and a numeric
    // argument. The one that stays has its id raised to upper case, and its null argument reads as
    // none.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "6F1C2A4E-0B1D-4C7A-9E55-1234567890AB");
    EXPECT_EQ(entries[0].kind, Kind::connected);
    EXPECT_EQ(entries[0].arg, std::nullopt);
    log.add(Kind::failed);
    EXPECT_EQ(log.entries().size(), 2u);

    t.defaults->setData("event_log", "{not json");
    EXPECT_TRUE(log.entries().empty());
    // A list that cannot be parsed reads as empty and does not block the journal: the next entry
    // starts a new one.
    log.add(Kind::failed);
    EXPECT_EQ(log.entries().size(), 1u);
}

TEST_F(EventLogTest, LaunchNotesRecordOnlyANewVersion) {
    log.noteLaunch("1.0");
    // The first launch has no version to compare with, so it stores its own and adds no entry.
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(t.defaults->string("event_log_last_version"), "1.0");
    log.noteLaunch("1.0");
    EXPECT_TRUE(log.entries().empty());
    log.noteLaunch("1.1");
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].kind, Kind::updated);
    EXPECT_EQ(log.entries()[0].arg, "1.1");

    log.clear();
    EXPECT_FALSE(t.defaults->contains("event_log"));
    // The version outlives clear(); without it the next launch would look like a first one and an
    // update would go unrecorded.
    EXPECT_EQ(t.defaults->string("event_log_last_version"), "1.1");
}

TEST_F(EventLogTest, ExportLinesDropTheFractionAndUseTheEnglishText) {
    EXPECT_TRUE(log.exportLines(texts).empty());
    log.add(Kind::failed);
    clock.advance(1s);
    log.add(Kind::connecting, "Oslo");
    log.add(Kind::serverSwitch);
    log.add(Kind::updated, "2.0");  // a template that does not fit stays as it stands
    // The times 07.900 and 08.900 are cut, not rounded. "%@" takes the argument and "%%" becomes
    // "%". The server switch has no text in either table, so its key is printed, and "%d" does not
    // fit the text "2.0".
    EXPECT_EQ(log.exportLines(texts), (std::vector<std::string>{
                                          "2026-01-05 14:03:07 UTC  Connection failed",
                                          "2026-01-05 14:03:08 UTC  Connecting to Oslo (100%)",
                                          "2026-01-05 14:03:08 UTC  log_ev_server_switch",
                                          "2026-01-05 14:03:08 UTC  Updated to %d",
                                      }));
}

TEST_F(EventLogTest, NoticeReachesTheMainThreadFromAWriterThread) {
    QSignalSpy spy(&log, &EventLog::didChange);
    QThread* deliveredOn = nullptr;
    // A functor connected without a context object runs on the thread that emits, so this records
    // where didChange was emitted.
    QObject::connect(&log, &EventLog::didChange, [&] { deliveredOn = QThread::currentThread(); });
    std::thread writer([&] { log.add(Kind::noInternet); });
    writer.join();
    ASSERT_TRUE(spy.wait(2000));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
    EXPECT_EQ(log.entries().size(), 1u);

    // A journal first made on another thread still announces on the main thread.
    std::unique_ptr<EventLog> made;
    std::thread maker([&] {
        made = std::make_unique<EventLog>(*t.defaults, clock);
        made->add(Kind::killSwitch);
    });
    // A QObject belongs to the thread that made it, and that thread has now ended, so a notice
    // queued there would not arrive. The connections made after the join are still in time,
    // because the notice waits until this thread runs its event loop.
    maker.join();
    deliveredOn = nullptr;
    QObject::connect(made.get(), &EventLog::didChange,
                     [&] { deliveredOn = QThread::currentThread(); });
    QSignalSpy madeSpy(made.get(), &EventLog::didChange);
    ASSERT_TRUE(madeSpy.wait(2000));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}

}  // namespace
}  // namespace nimbra::data
