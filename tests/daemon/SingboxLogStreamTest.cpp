/*
 * Feeds SingboxLogStream raw chunks and checks the lines it keeps in memory, the log file it
 * writes and the report it renders. Each test works in a temporary directory of its own, which the
 * fixture makes and removes. Text goes in through ingest(), and comes back through the fixture's
 * tail() and logFile() or through render(), while rotate() and clear() move or drop whole runs.
 */
#include "Daemon/SingboxLogStream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using nimbra::daemon::SingboxLogStream;
using ::testing::ElementsAre;
using ::testing::EndsWith;
namespace fs = std::filesystem;

namespace {

class SingboxLogStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() replaces the X characters in place, so it needs a writable string that then
        // holds the real path.
        std::string tmpl = (fs::temp_directory_path() / "nimbra-stream-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string logFile() const {
        std::ifstream in(dir / "sing-box.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The core lines of the current run, as the digest rendered them.
    std::vector<std::string> tail(SingboxLogStream& stream, std::size_t n) {
        // coreTailLocked() leaves the locking to its caller, so the guard has to span the call.
        std::lock_guard guard(stream.lock());
        return stream.coreTailLocked(n);
    }
    fs::path dir;
};

}  // namespace

TEST_F(SingboxLogStreamTest, ChunksAreCutIntoLinesAndFragmentsWait) {
    SingboxLogStream stream(dir / "sing-box.log");
    // "first ha" and "lf" join into one line across the chunks, while "frag" has no newline yet
    // and is not counted, which leaves 4 lines.
    stream.ingest("first ha");
    stream.ingest("lf\nsecond\nthird\nERROR fourth\nfrag");
    auto lines = tail(stream, 10);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[0], EndsWith(" UTC first half"));
    EXPECT_THAT(lines[3], EndsWith(" UTC ERROR fourth"));
    // Only error, fatal and panic lines reach the file, which is created private.
    EXPECT_THAT(logFile(), EndsWith(" UTC ERROR fourth\n"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "sing-box.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    {
        std::lock_guard guard(stream.lock());
        stream.flushPartialLocked();
    }
    EXPECT_THAT(tail(stream, 1), ElementsAre(EndsWith(" UTC frag")));
}

TEST_F(SingboxLogStreamTest, OverlongUnfinishedLineIsCutAndInvalidUtf8Replaced) {
    SingboxLogStream stream(dir / "sing-box.log");
    // One byte over the limit and no newline: the text becomes a line without waiting for its end.
    stream.ingest(std::string(SingboxLogStream::maxPartial + 1, 'a'));
    EXPECT_EQ(tail(stream, 10).size(), 1u);
    // The byte 0xFF can't occur in UTF-8; it comes out as U+FFFD, encoded as EF BF BD.
    stream.ingest("bad \xff byte\n");
    EXPECT_THAT(tail(stream, 1), ElementsAre(EndsWith("bad \xEF\xBF\xBD byte")));
}

TEST_F(SingboxLogStreamTest, RenderTitlesRunsAndShortensToCount) {
    SingboxLogStream stream(dir / "sing-box.log");
    EXPECT_TRUE(stream.render(false, false, 80).empty());
    EXPECT_TRUE(stream.render(true, false, 80).empty()) << "no previous run yet";

    for (int i = 1; i <= 7; ++i) stream.ingest("line " + std::to_string(i) + "\n");
    auto all = stream.render(false, true, 80);
    ASSERT_EQ(all.size(), 10u);  // title, 7 core lines, "no errors", run summary
    EXPECT_THAT(all[0], ::testing::StartsWith("current run"));
    EXPECT_THAT(stream.render(false, false, 80)[0], ::testing::StartsWith("last run"));

    // A count of 5 leaves the title, one note and the last 3 lines; of the 10 lines, 10 - 1 - 3 =
    // 6 are hidden.
    auto five = stream.render(false, true, 5);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[0], all[0]);
    EXPECT_EQ(five[1], "(6 earlier lines not shown)");
    EXPECT_EQ(std::vector<std::string>(five.begin() + 2, five.end()),
              std::vector<std::string>(all.end() - 3, all.end()));
    EXPECT_EQ(stream.render(false, true, 2).size(), 10u) << "counts below 3 show everything";

    stream.rotate(true);
    EXPECT_THAT(stream.render(true, false, 80)[0], ::testing::StartsWith("previous run"));
    EXPECT_TRUE(stream.render(false, true, 80).empty());
    stream.rotate(false);  // an empty run does not replace the previous one
    EXPECT_EQ(stream.render(true, false, 80).size(), 10u);

    // Puts text in the current run as well, so that clear() has both runs to drop.
    stream.ingest("again\n");
    stream.clear();
    EXPECT_TRUE(stream.render(false, true, 80).empty());
    EXPECT_TRUE(stream.render(true, true, 80).empty());
}
