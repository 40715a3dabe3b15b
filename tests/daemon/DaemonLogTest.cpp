/*
 * Runs the daemon log against a real temporary folder and judges it by what ends up on disk: file
 * contents, sizes and permission bits. The log is reached through static calls and keeps one state
 * for the whole process, so the fixture resets it before and after a test. Lines reach the file
 * once setup has been given the work folder, while details gather in memory from the start.
 */
#include "Daemon/DaemonLog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using nimbra::daemon::DaemonLog;
namespace fs = std::filesystem;

namespace {

class DaemonLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        DaemonLog::resetForTesting();
        // mkdtemp overwrites the X's in place, so it needs a writable string, which afterwards
        // holds the folder's real name.
        std::string tmpl = (fs::temp_directory_path() / "nimbra-log-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        work = dir / "work";
    }
    void TearDown() override {
        DaemonLog::resetForTesting();
        fs::remove_all(dir);
    }
    // A missing file also reads as empty text, so an empty result does not prove that the file
    // exists; the mode checks do.
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Gives 0 when the file cannot be examined, so a match with 0600 also proves that it exists.
    static unsigned mode(const fs::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
    static void writeFile(const fs::path& file, std::size_t size, unsigned permissions = 0600) {
        std::ofstream(file) << std::string(size, 'x');
        ::chmod(file.c_str(), permissions);
    }
    fs::path dir;
    fs::path work;
};

}  // namespace

TEST_F(DaemonLogTest, WritesBeforeSetupAreDroppedDetailsAreKept) {
    DaemonLog::write("too early");
    DaemonLog::detail("kept early");
    DaemonLog::setup(work);
    EXPECT_EQ(mode(work), 0755u);
    EXPECT_EQ(read(work / "daemon.log"), "");
    EXPECT_EQ(mode(work / "daemon.log"), 0600u);
    DaemonLog::write("hello");
    EXPECT_THAT(
        read(work / "daemon.log"),
        ::testing::MatchesRegex(
            "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} UTC  hello\n"));
    ASSERT_EQ(DaemonLog::details().size(), 1u);
    EXPECT_THAT(DaemonLog::details()[0], ::testing::EndsWith(" UTC  kept early"));
}

TEST_F(DaemonLogTest, TimestampFormat) {
    // 1740816309042 ms is 1740816309 s and 42 ms; the fraction is padded to three digits, giving
    // ".042".
    auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1740816309042));
    EXPECT_EQ(DaemonLog::timestamp(when), "2025-03-01 08:05:09.042 UTC");
}

TEST_F(DaemonLogTest, SetupRotatesOnlyPastTwoMebibytes) {
    fs::create_directories(work);
    // The limit is 2 * 1024 * 1024 = 2097152 bytes: a file of exactly that size stays, one byte
    // more is moved aside. Mode 0640 is tightened even without a rotation.
    writeFile(work / "daemon.log", 2097152, 0640);
    DaemonLog::setup(work);
    EXPECT_EQ(fs::file_size(work / "daemon.log"), 2097152u);
    EXPECT_EQ(mode(work / "daemon.log"), 0600u);
    EXPECT_FALSE(fs::exists(work / "daemon.old.log"));

    DaemonLog::resetForTesting();
    writeFile(work / "daemon.log", 2097153);
    writeFile(work / "daemon.old.log", 10, 0644);
    DaemonLog::setup(work);
    EXPECT_EQ(fs::file_size(work / "daemon.old.log"), 2097153u);
    EXPECT_EQ(mode(work / "daemon.old.log"), 0600u);
    EXPECT_EQ(fs::file_size(work / "daemon.log"), 0u);
    EXPECT_EQ(mode(work / "daemon.log"), 0600u);
}

TEST_F(DaemonLogTest, WritingPastTheLimitRotatesWhileRunning) {
    DaemonLog::setup(work);
    // The file grows behind the log's back to two bytes under the limit. The next line adds 27
    // bytes of time stamp, 2 spaces, 10 of text and a newline, so 2097190 bytes; the write after
    // that one rotates.
    writeFile(work / "daemon.log", 2097150);
    DaemonLog::write("still fits");  // the size is looked at before the line is added
    const auto before = fs::file_size(work / "daemon.log");
    EXPECT_GT(before, 2097152u);
    DaemonLog::write("next");
    EXPECT_EQ(fs::file_size(work / "daemon.old.log"), before);
    EXPECT_THAT(read(work / "daemon.log"), ::testing::EndsWith("  next\n"));
    EXPECT_EQ(mode(work / "daemon.log"), 0600u);
}

TEST_F(DaemonLogTest, LegacyLogsAreWipedOnceOrWhenTooOpen) {
    const char* logs[] = {"daemon.log", "daemon.old.log", "sing-box.log", "sing-box.old.log",
                          "sing-box.stderr.log"};
    auto createAll = [&](unsigned daemonLogMode) {
        for (const char* name : logs) writeFile(work / name, 3);
        ::chmod((work / "daemon.log").c_str(), daemonLogMode);
    };
    auto remaining = [&] {
        int count = 0;
        for (const char* name : logs) count += fs::exists(work / name);
        return count;
    };

    fs::create_directories(work);
    createAll(0600);  // private logs but no marker yet: wiped once
    DaemonLog::wipeLegacyLogs(work);
    EXPECT_EQ(remaining(), 0);
    EXPECT_TRUE(fs::exists(work / "logs-v2.marker"));
    EXPECT_EQ(mode(work / "logs-v2.marker"), 0600u);

    createAll(0600);
    DaemonLog::wipeLegacyLogs(work);
    EXPECT_EQ(remaining(), 5) << "marker present, logs private: nothing removed";

    // The marker from the first wipe is still there, so the open permissions alone cause this one.
    createAll(0644);
    DaemonLog::wipeLegacyLogs(work);
    EXPECT_EQ(remaining(), 0) << "a daemon log readable by others is wiped again";

    createAll(0600);
    ::chmod((work / "daemon.old.log").c_str(), 0604);
    DaemonLog::wipeLegacyLogs(work);
    EXPECT_EQ(remaining(), 0);

    DaemonLog::wipeLegacyLogs(dir / "fresh");
    EXPECT_TRUE(fs::exists(dir / "fresh" / "logs-v2.marker"));
}

TEST_F(DaemonLogTest, DetailsMaskUuidsAndKeepTheLast200) {
    DaemonLog::setup(work);
    // The first id is masked despite its capitals. The second runs on into an "x", so it is no
    // complete id and stays. Masking applies to details; the file gets the message unchanged.
    const std::string message =
        "id 123E4567-E89B-12D3-A456-426614174000 and 123e4567-e89b-12d3-a456-426614174000x";
    DaemonLog::detail(message);
    DaemonLog::write(message);
    EXPECT_THAT(DaemonLog::details().back(),
                ::testing::EndsWith("  id <uuid> and 123e4567-e89b-12d3-a456-426614174000x"));
    EXPECT_THAT(read(work / "daemon.log"), ::testing::HasSubstr(message));

    // With the masked message that makes 201 details, so the oldest is dropped and "entry 1" comes
    // first.
    for (int i = 1; i <= 200; ++i) DaemonLog::detail("entry " + std::to_string(i));
    auto details = DaemonLog::details();
    ASSERT_EQ(details.size(), 200u);
    EXPECT_THAT(details.front(), ::testing::EndsWith("  entry 1"));
    EXPECT_THAT(details.back(), ::testing::EndsWith("  entry 200"));
    EXPECT_EQ(DaemonLog::lastDetails(2).size(), 2u);
    EXPECT_THAT(DaemonLog::lastDetails(2).front(), ::testing::EndsWith("  entry 199"));
}
