// The widget data in the group folder: its byte form, the change test of a write, and the taking
// of the one waiting command.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Shared/Qt/ManualClock.hpp"
#include "Shared/Qt/WidgetShare.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::shared {
namespace {

using namespace std::chrono_literals;
using Action = WidgetShare::Command::Action;
using data::Json;

// Checks the stored form of the widget data from two sides. stored() and store() handle raw bytes
// through GroupDefaults, so a test can compare exact text or plant malformed input, while the
// share reads and writes typed values over the same folder. Writing reports whether the bytes
// changed, and taking a command empties its slot unless the content cannot be read. Ages are
// measured on a manual clock that these tests leave still, so a command's age is exactly what
// command() gave it.
class WidgetShareTest : public ::testing::Test {
protected:
    // The marker is not valid JSON, so it cannot be confused with anything the share writes.
    std::string stored(std::string_view key) const {
        return GroupDefaults(GroupFolder(folder)).data(key).value_or("<none>");
    }
    // Stores the bytes as they are, without parsing them, which is how malformed input gets into
    // the folder.
    void store(std::string_view key, const std::string& bytes) const {
        ASSERT_TRUE(GroupDefaults(GroupFolder(folder)).setData(key, bytes));
    }

    // A positive age lies in the past and a negative one in the future: -5000 ms gives a command
    // issued five seconds from now.
    WidgetShare::Command command(core::Clock::Duration age) const {
        auto out = WidgetShare::Command::make(Action::connect, clock);
        out.issuedAt = clock.now() - age;
        return out;
    }

    nimbra::test::TempDir dir;
    // Built from the directory above it and used by the share below, so the order of these members
    // matters.
    std::filesystem::path folder = dir.path / "group";
    core::ManualClock clock;
    WidgetShare share{GroupFolder(folder), clock};
};

TEST_F(WidgetShareTest, AWriteStoresCompactSortedJsonOnlyWhenTheBytesChange) {
    WidgetShare::Snapshot snapshot;
    snapshot.connected = true;
    snapshot.since = core::Clock::TimePoint(978307260s);
    snapshot.serverName = "Frankfurt";
    // Empty but set: it is written as "", whereas an optional that is not set has no key at all.
    snapshot.protocolName = "";
    snapshot.language = "de";
    EXPECT_TRUE(share.write(snapshot, WidgetShare::snapshotKey));
    EXPECT_FALSE(share.write(snapshot, WidgetShare::snapshotKey));
    // Absent optionals are left out; the date counts from 2001-01-01 00:00:00 UTC.
    EXPECT_EQ(stored(WidgetShare::snapshotKey),
              R"({"autoConnect":false,"connected":true,"killSwitch":false,"language":"de",)"
              R"("protocolName":"","serverName":"Frankfurt","signedIn":false,"since":60})");
    EXPECT_EQ(share.read<WidgetShare::Snapshot>(WidgetShare::snapshotKey), snapshot);

    snapshot.killSwitch = true;
    EXPECT_TRUE(share.write(snapshot, WidgetShare::snapshotKey));
    EXPECT_EQ(share.read<WidgetShare::Snapshot>(WidgetShare::snapshotKey), snapshot);
}

TEST_F(WidgetShareTest, DatesCountSecondsFrom2001) {
    const core::Clock::TimePoint reference{978307200s};
    // Whole seconds are written without a fraction, and times before the reference are negative:
    // 1500 ms earlier is -1.5.
    const std::pair<core::Clock::Duration, std::string> cases[] = {
        {0s, "0"}, {60s, "60"}, {-1500ms, "-1.5"}, {789000000250ms, "789000000.25"}};
    for (const auto& [since, text] : cases) {
        SCOPED_TRACE(text);
        auto command = WidgetShare::Command::make(Action::disconnect, clock);
        command.issuedAt = reference + since;
        const Json json = command.encode();
        EXPECT_EQ(json["issuedAt"].dump(), text);
        // Exact equality holds because halves and quarters of a second have an exact double form.
        EXPECT_EQ(WidgetShare::Command::decode(json).issuedAt, command.issuedAt);
    }
}

TEST_F(WidgetShareTest, ReadingFollowsThePresenceRules) {
    // Lacks the required language, so each case can supply it, leave it out or give it the wrong
    // type.
    const std::string base = R"("connected":false,"killSwitch":true,"autoConnect":false,)"
                             R"("signedIn":true)";
    // Unknown keys are ignored, and null counts as absent for an optional. A wrong type or an
    // incomplete account makes the whole snapshot unreadable, even though both belong to optional
    // fields.
    const std::pair<std::string, bool> cases[] = {
        {"{" + base + R"(,"language":"en"})", true},
        {"{" + base + R"(,"language":"en","foo":[1]})", true},
        {"{" + base + R"(,"language":"en","since":null,"account":null})", true},
        {"{" + base + "}", false},
        {"{" + base + R"(,"language":7})", false},
        {"{" + base + R"(,"language":"en","since":"2025-01-01T00:00:00Z"})", false},
        {"{" + base + R"(,"language":"en","account":{"planLabel":"Plan"}})", false},
        {"not json", false},
    };
    for (const auto& [text, readable] : cases) {
        SCOPED_TRACE(text);
        store(WidgetShare::snapshotKey, text);
        const auto snapshot = share.read<WidgetShare::Snapshot>(WidgetShare::snapshotKey);
        EXPECT_EQ(snapshot.has_value(), readable);
        if (snapshot) {
            // The default is false, so true here shows the value really came from the text.
            EXPECT_TRUE(snapshot->killSwitch);
            EXPECT_FALSE(snapshot->since);
            EXPECT_FALSE(snapshot->account);
        }
    }
}

TEST_F(WidgetShareTest, OneBadElementMakesAListUnreadable) {
    const std::vector<WidgetShare::Location> list = {{"de-fra-1", "Frankfurt", "Vless"},
                                                     {"wg-zurich", "Zurich", ""}};
    EXPECT_TRUE(share.write(list, WidgetShare::locationsKey));
    EXPECT_EQ(share.read<std::vector<WidgetShare::Location>>(WidgetShare::locationsKey), list);

    // The second element has no name. The list is refused as a whole instead of being returned
    // with one entry fewer.
    store(WidgetShare::locationsKey, R"([{"id":"a","name":"A"},{"id":"b"}])");
    EXPECT_FALSE(share.read<std::vector<WidgetShare::Location>>(WidgetShare::locationsKey));
    store(WidgetShare::dnsKey, R"([{"id":"a","title":"A","subtitle":"1.1.1.1"},7])");
    EXPECT_FALSE(share.read<std::vector<WidgetShare::Dns>>(WidgetShare::dnsKey));
}

TEST_F(WidgetShareTest, ACommandIsTakenOnceAndOnlyWithinItsAge) {
    // Accepted ages run from -5 s, inclusive, up to but not including 60 s: 59.9 s is taken and 60
    // s is not, -5.0 s is taken and -5.1 s is not. The small allowance for the future tolerates
    // clocks that differ a little.
    const std::pair<core::Clock::Duration, bool> cases[] = {
        {0ms, true},     {59900ms, true},  {60000ms, false}, {3600s, false},
        {-5000ms, true}, {-5100ms, false}, {-3600s, false},
    };
    for (const auto& [age, taken] : cases) {
        SCOPED_TRACE(age.count());
        auto sent = command(age);
        sent.location = "auto";
        // An explicit false, which has to come back as false and not as unset.
        sent.killSwitch = false;
        ASSERT_TRUE(share.send(sent));
        const auto got = share.takeCommand();
        EXPECT_EQ(got.has_value(), taken);
        if (got) {
            EXPECT_EQ(got->id, sent.id);
            EXPECT_EQ(got->location, sent.location);
            EXPECT_EQ(got->killSwitch, sent.killSwitch);
            // A date travels as a double: exact to well within a microsecond.
            EXPECT_LT(std::chrono::abs(got->issuedAt - sent.issuedAt), 1us);
        }
        // Taken either way: a stale command does not wait for the next look.
        EXPECT_EQ(stored(WidgetShare::commandKey), "<none>");
        EXPECT_FALSE(share.takeCommand());
    }
}

TEST_F(WidgetShareTest, AnUnreadableCommandStaysInItsSlot) {
    const Json valid = command(0s).encode();
    // Changes one key of a valid command, so that key alone can be why it is refused.
    const auto with = [&](const char* key, Json value) {
        Json out = valid;
        out[key] = std::move(value);
        return out.dump();
    };
    const std::string cases[] = {
        // An action this application does not know.
        with("action", "reconnect"),
        with("id", "not-a-uuid"),
        with("issuedAt", "now"),
        with("killSwitch", "off"),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        store(WidgetShare::commandKey, text);
        EXPECT_FALSE(share.takeCommand());
        // Unlike a stale command, which is removed, this one stays byte for byte as it was.
        EXPECT_EQ(stored(WidgetShare::commandKey), text);
    }
    // The widget's next command replaces it.
    const auto next = command(1s);
    // Sending overwrites the slot whatever it holds, so an unreadable command does not block the
    // next one.
    ASSERT_TRUE(share.send(next));
    EXPECT_EQ(share.takeCommand(), next);
}

TEST_F(WidgetShareTest, ANewCommandHasARandomUuidIssuedNow) {
    const auto a = WidgetShare::Command::make(Action::switchLocation, clock);
    const auto b = WidgetShare::Command::make(Action::switchLocation, clock);
    EXPECT_TRUE(WidgetShare::isUuid(a.id));
    // Eight digits, a dash, four digits and another dash come first, so index 14 is the version
    // digit; 4 means random.
    EXPECT_EQ(a.id[14], '4');
    // Both were made at the same instant of the manual clock, so the time cannot be what sets the
    // ids apart.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.issuedAt, clock.now());
    EXPECT_EQ(a.encode()["action"], "switchLocation");
}

TEST_F(WidgetShareTest, AFolderOthersCanReadIsRefused) {
    ASSERT_TRUE(share.send(command(0s)));
    // Only the mode changes; the command inside is valid and fresh, so the refusals below come
    // from the folder's permissions.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_FALSE(share.takeCommand());
    EXPECT_FALSE(share.write(WidgetShare::Snapshot{}, WidgetShare::snapshotKey));
    EXPECT_FALSE(share.send(command(0s)));
    EXPECT_FALSE(std::filesystem::exists(folder / std::string(WidgetShare::snapshotKey)));
    // Nothing was taken from it either.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    // The clock has not moved, so the first command is still young enough to be taken.
    EXPECT_TRUE(share.takeCommand());
}

TEST_F(WidgetShareTest, ACommandSlotThatIsNoSmallPlainFileIsNotRead) {
    // Makes sure the folder is there; the file is then removed so that other kinds of file can
    // take its name.
    ASSERT_TRUE(share.send(command(0s)));
    const auto slot = folder / std::string(WidgetShare::commandKey);
    std::filesystem::remove(slot);
    // A pipe with no writer must not stall the main thread.
    ASSERT_EQ(::mkfifo(slot.c_str(), 0600), 0);
    EXPECT_FALSE(share.takeCommand());
    std::filesystem::remove(slot);
    // A link to a readable command elsewhere.
    const auto elsewhere = dir.path / "elsewhere";
    // The target is a valid command, so the link is the only ground for refusing it.
    ASSERT_TRUE(GroupFolder::writeFile(elsewhere, command(0s).encode().dump()));
    std::filesystem::create_symlink(elsewhere, slot);
    EXPECT_FALSE(share.takeCommand());
    std::filesystem::remove(slot);
    // A huge file is not loaded whole: a valid command padded far past any real one.
    std::string huge = command(0s).encode().dump();
    // Inserted just after the opening brace, so the text stays valid JSON; the padding is 2 << 20
    // = 2,097,152 characters. Only the size can make the read fail.
    huge.insert(1, "\"pad\":\"" + std::string(2 << 20, 'x') + "\",");
    store(WidgetShare::commandKey, huge);
    EXPECT_FALSE(share.takeCommand());
}

TEST_F(WidgetShareTest, AFolderSwappedForALinkIsRefused) {
    ASSERT_TRUE(share.send(command(0s)));
    const auto real = dir.path / "real";
    // Renaming keeps the content and the permissions, so the link is all that differs from a
    // folder that would be accepted.
    std::filesystem::rename(folder, real);
    std::filesystem::create_directory_symlink(real, folder);
    EXPECT_FALSE(share.takeCommand());
    EXPECT_FALSE(share.write(WidgetShare::Snapshot{}, WidgetShare::snapshotKey));
    // The command is still at the link's target, so nothing was taken through the link.
    EXPECT_TRUE(std::filesystem::exists(real / std::string(WidgetShare::commandKey)));
}

}  // namespace
}  // namespace nimbra::shared
