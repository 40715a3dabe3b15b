/*
 * Drives the encrypted log by writing lines and then looking at three places: the lines in memory,
 * the sealed file and the key in the secret store. Written lines wait in memory until a delay, a
 * flush or the end of the log, so tests flush before they look at the file. Building a second log
 * on the same store, file and clock stands for the next process. The secret store can be made to
 * fail, which shows what the log does without a key.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/SealedBox.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/stores/StoreTestSupport.hpp"

namespace nimbra::data {
namespace {

using test::at;
using ::testing::ElementsAre;
using ::testing::EndsWith;

// Binary mode keeps sealed bytes unchanged. A file that does not exist reads as an empty string.
std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so it is closed and the bytes are written by the end of the
// statement. The folder has to exist already.
void writeBytes(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

class AppLogTest : public ::testing::Test {
protected:
    // The log waits on the event loop to write its file.
    AppLogTest() { nimbra::test::ensureApp(); }

    // Declared first because the file path below is made from it and the logs refer to its stores.
    test::TempStores t;
    test::ManualClock clock{at(1767621787250)};  // 2026-01-05 14:03:07.250 UTC
    std::filesystem::path file = t.path("data/eu.nimbra-vpn.mac/app-log.enc");

    // Each call gives a new log over the same stores, so calling it twice imitates a restart.
    std::unique_ptr<AppLog> makeLog() {
        return std::make_unique<AppLog>(t.secrets, *t.defaults, file, clock);
    }

    std::optional<std::string> storedKey() const {
        return t.secrets.item(AppLog::keyService, AppLog::keyAccount);
    }

    // The lines in the file, opened with the key the secret store holds.
    std::vector<std::string> fileLines() const {
        // A box that does not open gives an empty list, so a test that expects lines fails on the
        // comparison.
        const auto plain = SealedBox::open(storedKey().value_or(""), readBytes(file));
        if (!plain) return {};
        return nlohmann::json::parse(*plain).get<std::vector<std::string>>();
    }
};

TEST_F(AppLogTest, LineHasMillisecondStampAndTwoSpaces) {
    auto log = makeLog();
    log->write("vpn: connecting");
    log->flush();
    ASSERT_EQ(log->lines(),
              std::vector<std::string>{"2026-01-05 14:03:07.250 UTC  vpn: connecting"});
    EXPECT_EQ(AppLog::stamp(clock.now()), "2026-01-05 14:03:07 UTC");
    // The argument counts milliseconds since 1970, so 999 is still within the first second and
    // shows as .999. stamp() above leaves the milliseconds out.
    EXPECT_EQ(AppLog::lineStamp(at(999)), "1970-01-01 00:00:00.999 UTC");
    EXPECT_EQ(fileLines(), log->lines());

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that stat() puts in the same field, leaving only the
    // permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // The application-data folder, made here, is its owner's only (umask 022 would give 0755).
    for (const auto& folder : {file.parent_path(), file.parent_path().parent_path()}) {
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700) << folder;
    }
    // GCM ciphertext is as long as its plain text, so the size shows that the file holds the
    // compact JSON list plus nonce and tag, with nothing else around it.
    EXPECT_EQ(readBytes(file).size(), SealedBox::nonceSize + SealedBox::tagSize +
                                          nlohmann::json(log->lines()).dump().size());
}

TEST_F(AppLogTest, KeepsTheLast200LinesInMemoryAndFile) {
    auto log = makeLog();
    for (int i = 1; i <= 201; ++i) log->write("line " + std::to_string(i));
    log->flush();
    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_TRUE(lines.front().ends_with("  line 2"));
    EXPECT_TRUE(lines.back().ends_with("  line 201"));
    EXPECT_EQ(fileLines(), lines);
    // The next process reads the same lines back from the file.
    EXPECT_EQ(makeLog()->lines(), lines);
}

TEST_F(AppLogTest, MissingKeyReplacesALeftoverFileAndStartsEmpty) {
    std::filesystem::create_directories(file.parent_path());
    writeBytes(file, std::string(64, 'x'));
    auto log = makeLog();
    EXPECT_TRUE(log->lines().empty());
    // By the time lines() has answered, a new 32-byte key is stored and the leftover file, which
    // that key could not open, is gone.
    EXPECT_EQ(storedKey()->size(), 32u);
    EXPECT_FALSE(std::filesystem::exists(file));
    log->write("again");
    log->flush();
    EXPECT_EQ(fileLines().size(), 1u);
}

TEST_F(AppLogTest, WithoutAUsableKeyTheLogLivesInMemoryOnly) {
    struct Case {
        const char* name;
        bool failLookups;
        bool failStores;
        std::optional<std::string> item;
    };
    const Case cases[] = {
        {"short item", false, false, std::string(16, 'k')},
        {"lookup denied", true, false, std::nullopt},
        {"add fails", false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempStores s;
        // The item goes in before the failures are switched on, since the store may be told to
        // refuse additions.
        if (c.item) s.secrets.store(AppLog::keyService, AppLog::keyAccount, *c.item);
        s.secrets.setFailLookups(c.failLookups);
        s.secrets.setFailStores(c.failStores);
        const auto path = s.path("app-log.enc");
        s.defaults->setString("appLog", "old");
        s.defaults->setData("app_log_v2", "old");

        AppLog log(s.secrets, *s.defaults, path, clock);
        log.write("one");
        log.write("two");
        log.flush();
        EXPECT_EQ(log.lines().size(), 2u);
        EXPECT_FALSE(std::filesystem::exists(path));
        // The secret store is left as it was: the short item is not overwritten, and no key
        // appears in the other two cases.
        EXPECT_EQ(s.secrets.item(AppLog::keyService, AppLog::keyAccount), c.item);
        // The two older entries in the defaults are removed even when the log cannot keep a file.
        EXPECT_FALSE(s.defaults->contains("appLog"));
        EXPECT_FALSE(s.defaults->contains("app_log_v2"));

        // The next process asks the secret store again.
        s.secrets.setFailLookups(false);
        s.secrets.setFailStores(false);
        AppLog next(s.secrets, *s.defaults, path, clock);
        next.write("three");
        next.flush();
        // With the failures lifted, the two cases without an item get a key and a file. The
        // 16-byte item is still there and still unusable, so that log stays in memory.
        EXPECT_EQ(std::filesystem::exists(path), !c.item.has_value());
    }
}

TEST_F(AppLogTest, DamagedFileReadsEmptyAndIsReplacedByTheNextWrite) {
    // The log is a temporary destroyed at the end of this statement, and its end writes the
    // waiting line out.
    makeLog()->write("first");
    const std::string good = readBytes(file);
    // Nonce and tag take 12 + 16 = 28 bytes. The first piece is one byte too short to be a box,
    // the second has room for an empty text but its last 16 bytes are not a matching tag, and the
    // third has one flipped bit in the middle.
    const std::string damaged[] = {good.substr(0, 27), good.substr(0, 28), [&] {
                                       std::string b = good;
                                       b[b.size() / 2] ^= 0x01;
                                       return b;
                                   }()};
    for (const auto& bytes : damaged) {
        writeBytes(file, bytes);
        auto log = makeLog();
        EXPECT_TRUE(log->lines().empty());
        EXPECT_EQ(readBytes(file), bytes);  // not deleted on read
        log->write("second");
        log->flush();
        ASSERT_EQ(fileLines().size(), 1u);
        EXPECT_TRUE(fileLines()[0].ends_with("  second"));
        writeBytes(file, good);
    }
}

// Lines wait in memory: neither the key nor the file is touched until they are written out, after
// the delay, at a flush or when the log goes; they then follow the lines the file held.
TEST_F(AppLogTest, WrittenLinesWaitForTheDelayAFlushOrTheEndOfTheLog) {
    // The log is passed as a reference to its unique_ptr so that the last case can destroy it.
    const struct {
        const char* name;
        std::function<void(std::unique_ptr<AppLog>&)> writeOut;
    } cases[] = {
        {"the delay",
         [this](std::unique_ptr<AppLog>&) {
             // The delay only runs out while the event loop is being served, so the test pumps
             // events until the file appears.
             ASSERT_TRUE(nimbra::test::pumpUntil([this] { return std::filesystem::exists(file); }));
         }},
        {"a flush", [](std::unique_ptr<AppLog>& log) { log->flush(); }},
        {"the log going", [](std::unique_ptr<AppLog>& log) { log.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Key and file from the case before are removed, otherwise the checks that neither exists
        // yet would fail.
        t.secrets.remove(AppLog::keyService, AppLog::keyAccount);
        std::filesystem::remove(file);
        auto log = makeLog();
        log->write("one");
        log->write("two");
        EXPECT_FALSE(storedKey());
        EXPECT_FALSE(std::filesystem::exists(file));
        c.writeOut(log);
        // Read from the file and not through log, which is null after the last case.
        EXPECT_THAT(fileLines(), ElementsAre(EndsWith("  one"), EndsWith("  two")));

        auto next = makeLog();
        next->write("three");
        // "three" was written before this log had shown any lines, yet the lines from the file
        // come ahead of it.
        EXPECT_THAT(next->lines(),
                    ElementsAre(EndsWith("  one"), EndsWith("  two"), EndsWith("  three")));
        next->flush();
        EXPECT_EQ(fileLines(), next->lines());
    }
}

// Clearing (sign-out) deletes the file at once, lines still waiting among them: none comes back.
TEST_F(AppLogTest, ClearEmptiesMemoryAndFileAtOnceButKeepsTheKey) {
    auto log = makeLog();
    log->write("a");
    log->flush();
    const auto key = storedKey();
    ASSERT_TRUE(key);
    // Left unflushed on purpose: clear() has to drop a line that is still waiting as well as the
    // file.
    log->write("b");
    log->clear();
    EXPECT_TRUE(log->lines().empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    // What the flush "b" asked for finds when it comes.
    log->flush();
    EXPECT_FALSE(std::filesystem::exists(file));
    log->write("c");
    log->flush();
    EXPECT_THAT(fileLines(), ElementsAre(EndsWith("  c")));
    EXPECT_EQ(storedKey(), key);
}

TEST_F(AppLogTest, WritersOnManyThreadsLoseNoLine) {
    auto log = makeLog();
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // w is copied because the loop goes on changing it, while log is shared by reference and
        // outlives the threads, which are joined below.
        writers.emplace_back([&log, w] {
            for (int i = 0; i < 40; ++i)
                log->write("w" + std::to_string(w) + " " + std::to_string(i));
        });
    }
    for (auto& w : writers) w.join();
    log->flush();
    // Four writers with 40 lines each make 160, which stays under the limit of 200, so a smaller
    // count means a lost line and not a trimmed one.
    EXPECT_EQ(log->lines().size(), 160u);
    EXPECT_EQ(fileLines(), log->lines());
    // The key was made and stored once, whatever the number of writers.
    EXPECT_EQ(t.secrets.storeCalls(), 1);
}

}  // namespace
}  // namespace nimbra::data
