/*
 * Checks how the daemon cuts a socket's byte stream into requests: a line feed ends a request, and
 * replies come back on the same connection in the order of the lines. Clients write raw bytes,
 * because malformed, split and oversized input has to reach the daemon unchanged. One daemon
 * serves the whole suite, so damage done to it by one test would show in the next, and two tests
 * end with a ping over a new connection to show that it still serves.
 */
#include "DaemonHarness.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace nimbra::test;
using nlohmann::json;
using namespace std::string_literals;

namespace {

// Replies are compared as parsed JSON, so the order of the keys in the daemon's text does not
// matter.
const json notAnObject = {{"ok", false}, {"error", "bad_request"}, {"detail", "not a JSON object"}};
const json tooDeep = {{"ok", false}, {"error", "bad_request"}, {"detail", "nested too deeply"}};
const json tooManyValues = {{"ok", false}, {"error", "bad_request"}, {"detail", "too many values"}};

// A list of `count` empty objects.
std::string framingEmptyObjects(std::size_t count) {
    std::string out = "[";
    // The comma goes in front of every object but the first, so a count of 0 still gives a valid
    // empty list.
    for (std::size_t i = 0; i < count; ++i) out += i ? ",{}" : "{}";
    return out + "]";
}

// Arrays nested `depth` levels deep.
std::string nested(std::size_t depth) {
    // A depth of 0 gives an empty string, which is no JSON value, so callers need at least 1.
    return std::string(depth, '[') + std::string(depth, ']');
}

class FramingTest : public ::testing::Test {
protected:
    // gtest calls this once before the first test of the suite, so the tests pay for one daemon
    // start between them.
    static void SetUpTestSuite() { daemon = new RunningDaemon(); }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }
    static RunningDaemon* daemon;
};
RunningDaemon* FramingTest::daemon = nullptr;

}  // namespace

TEST_F(FramingTest, LinesGetRepliesInOrderAndBadLinesDoNotEndTheSession) {
    struct Case {
        const char* name;
        // A std::string rather than a char pointer, since two cases contain NUL bytes. Their
        // literals carry the s suffix, because a plain literal would end at the first NUL.
        std::string bytes;
        std::vector<json> replies;
    };
    // The limits are tried from both sides. The request object is itself one level, so nested(63)
    // makes 64 levels and passes, while nested(64) makes 65. In the value count the request
    // object, the "ping" string and the list add three: 199997 empty objects make 200,000 values
    // and pass, 199998 make one too many.
    const std::vector<Case> cases = {
        {"two requests in one write",
         "{\"cmd\":\"ping\"}\n{\"cmd\":\"PING\"}\n",
         {pong, {{"ok", false}, {"error", "bad_request"}, {"detail", "unknown cmd PING"}}}},
        {"empty lines get no reply", "\n\n{\"cmd\":\"ping\"}\n\n", {pong}},
        {"a blank line is not empty", "   \n{\"cmd\":\"ping\"}\n", {notAnObject, pong}},
        {"array, number, string, null",
         "[1]\n42\n\"ping\"\nnull\n{\"cmd\":\"ping\"}\n",
         {notAnObject, notAnObject, notAnObject, notAnObject, pong}},
        {"not JSON at all",
         "{\"cmd\":\"ping\"\n{cmd:ping}\n\xff\xfe\n{\"cmd\":\"ping\"}\n",
         {notAnObject, notAnObject, notAnObject, pong}},
        {"carriage return before the line feed", "{\"cmd\":\"ping\"}\r\n", {pong}},
        {"a NUL byte ends no line early",
         "{\"cmd\":\"ping\"}\0garbage\n{\"cmd\":\"ping\"}\n"s,
         {notAnObject, pong}},
        {"a NUL byte inside a string", "{\"cmd\":\"ping\0\"}\n"s, {notAnObject}},
        {"nested 64 deep", "{\"cmd\":\"ping\",\"x\":" + nested(63) + "}\n", {pong}},
        {"nested 65 deep",
         "{\"cmd\":\"ping\",\"x\":" + nested(64) + "}\n{\"cmd\":\"ping\"}\n",
         {tooDeep, pong}},
        {"nested deeply in a config",
         "{\"cmd\":\"connect\",\"config\":{\"x\":" + nested(60000) + "}}\n",
         {tooDeep}},
        {"deeply nested array",
         std::string(200000, '[') + std::string(200000, ']') + "\n",
         {tooDeep}},
        {"an unfinished deep document", std::string(100, '[') + "\n", {tooDeep}},
        // Flat but vast: its tree would cost some 60 times its text.
        {"200,000 values",
         "{\"cmd\":\"ping\",\"x\":" + framingEmptyObjects(199997) + "}\n",
         {pong}},
        {"200,001 values",
         "{\"cmd\":\"ping\",\"x\":" + framingEmptyObjects(199998) + "}\n{\"cmd\":\"ping\"}\n",
         {tooManyValues, pong}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(daemon->socket());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.bytes));
        for (const auto& expected : c.replies) EXPECT_EQ(client.readJson(), expected);
        // Catches a surplus reply, such as one to an empty line, at the price of 100 ms for each
        // case.
        EXPECT_EQ(client.readLine(std::chrono::milliseconds(100)), std::nullopt)
            << "no further reply";
    }
}

// Even the complete object must stay unanswered until its line feed comes. The third write carries
// that line feed together with the start of the next request, so the bytes behind a line feed have
// to be kept for the following line.
TEST_F(FramingTest, ARequestSplitOverWritesIsHandledOnceItsLineFeedArrives) {
    Client client(daemon->socket());
    ASSERT_TRUE(client.send("{\"cmd\":"));
    EXPECT_EQ(client.readLine(std::chrono::milliseconds(200)), std::nullopt);
    ASSERT_TRUE(client.send("\"ping\"}"));
    EXPECT_EQ(client.readLine(std::chrono::milliseconds(200)), std::nullopt);
    ASSERT_TRUE(client.send("\n{\"cmd\":\"pi"));
    EXPECT_EQ(client.readJson(), pong);
    ASSERT_TRUE(client.send("ng\"}\n"));
    EXPECT_EQ(client.readJson(), pong);
}

TEST_F(FramingTest, UnfinishedLineAtCloseIsDroppedUnanswered) {
    {
        Client client(daemon->socket());
        // A disconnect without its line feed must neither be handled nor count as pending.
        ASSERT_TRUE(client.send("{\"cmd\":\"disconnect\"}"));
    }
    {
        Client client(daemon->socket());
        ASSERT_TRUE(client.send("{\"cmd\":\"ping\"}\n"));
        // The daemon may now be writing its reply to a closed connection, which must not end the
        // process. The ping below shows that it did not.
        client.close();  // before the reply is read
    }
    EXPECT_EQ(ask(daemon->socket(), {{"cmd", "ping"}}), pong);
}

TEST_F(FramingTest, PendingBufferLimitIsFourMebibytes) {
    // A request line of exactly 4 MiB with its line feed is still handled.
    Client client(daemon->socket());
    std::string request = "{\"cmd\":\"ping\"}";
    // Pads the 14 bytes of the ping with blanks to 4194303, so the line feed sent later is byte
    // 4194304. JSON allows trailing blanks, so the line still parses.
    request.resize(4194303, ' ');
    ASSERT_TRUE(client.send(request));
    EXPECT_EQ(client.readLine(std::chrono::milliseconds(300)), std::nullopt) << "still buffered";
    ASSERT_TRUE(client.send("\n"));
    EXPECT_EQ(client.readJson(), pong);

    // Fills the limit exactly and has no line feed, so the single x sent after it is the byte that
    // goes over.
    const std::string limit(4194304, ' ');

    Client over(daemon->socket());
    ASSERT_TRUE(over.send(limit));
    ASSERT_TRUE(over.send("x"));
    EXPECT_EQ(over.readJson(),
              json({{"ok", false}, {"error", "bad_request"}, {"detail", "request too large"}}));
    // Unlike a bad line, an oversized one ends its session, but not the daemon.
    EXPECT_TRUE(over.closedByPeer());
    EXPECT_EQ(ask(daemon->socket(), {{"cmd", "ping"}}), pong);
}

TEST_F(FramingTest, ManyConnectionsAndManyRequestsAtOnce) {
    constexpr int connections = 16;
    constexpr int perConnection = 200;
    std::vector<std::thread> threads;
    // One slot for each thread, sized before the threads start. No two threads write the same
    // element, and the counts are read after the joins, so no lock is needed.
    std::vector<int> answered(connections, 0);
    for (int i = 0; i < connections; ++i) {
        // The index is captured by value because the loop changes it while the threads run. The
        // references stay valid because the threads are joined before the test returns.
        threads.emplace_back([&, i] {
            Client client(daemon->socket());
            std::string burst;
            for (int k = 0; k < perConnection; ++k) burst += "{\"cmd\":\"ping\"}\n";
            // All 200 requests go out before the first reply is read. The result of the send is
            // not checked here, as a lost burst shows up in the count of answers.
            client.send(burst);
            for (int k = 0; k < perConnection; ++k)
                if (client.readJson() == pong) ++answered[i];
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < connections; ++i)
        EXPECT_EQ(answered[i], perConnection) << "connection " << i;
}
