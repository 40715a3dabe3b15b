/*
 * Feeds request lines to the daemon's parser, which returns a JSON value and sets a flag when it
 * refuses the line. One test holds accepted lines against nlohmann's own parser, the other goes to
 * each limit and one step past it.
 */
#include "Daemon/SocketServer.hpp"

#include <gtest/gtest.h>

#include <string>

using nimbra::daemon::SocketServer;
using nlohmann::json;

// The request tree is built in the same pass that checks the limits; it must be the tree the
// library's own parser makes.
TEST(SocketServerParseTest, BuildsTheSameTreeAsTheLibraryParser) {
    const std::string lines[] = {
        R"({"cmd":"connect","config":{"outbounds":[{"tag":"a","server_port":443,"tls":{"enabled":true}},
            {"tag":"b","peers":[{"allowed_ips":["0.0.0.0/0","::/0"]}]}],"route":{"rules":[]},
            "dns":{}},"kill_switch":false,"control_hosts":["api.example"],"n":null,
            "f":-2.5e3,"i":-7,"u":18446744073709551615,"s":"\u00e9\n"})",
        R"({"cmd":"ping","x":[[[1,[2,{"y":[3]}]],4],[],{}]})",
        // The last of two equal keys wins, as with the library's parser.
        R"({"cmd":"ping","cmd":"status"})",
        R"(  {"cmd":"ping"}  )",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        // Starts at the opposite of the expected value, so a parser that never writes the flag
        // fails.
        bool refused = true;
        const json request = SocketServer::parseRequest(line, refused);
        EXPECT_FALSE(refused);
        EXPECT_EQ(request, json::parse(line));
        // Equality in the library treats 1 and 1.0 as equal; the dumped text also shows a changed
        // number type.
        EXPECT_EQ(request.dump(), json::parse(line).dump());
    }
}

TEST(SocketServerParseTest, RefusesWhatIsNotAnObjectOrPastTheLimits) {
    const auto emptyObjects = [](std::size_t count) {
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i) out += i ? ",{}" : "{}";
        return out + "]";
    };
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The outer object counts too: 1 object + 63 arrays = 64 levels, and 1 object + 1 array +
    // 199,998 empty objects = 200,000 values.
    const struct {
        const char* name;
        std::string line;
        const char* detail;  // nullptr: accepted
    } cases[] = {
        {"array", "[1]", "not a JSON object"},
        {"string", "\"ping\"", "not a JSON object"},
        {"trailing bytes", "{\"cmd\":\"ping\"} {}", "not a JSON object"},
        {"broken after many values", "{\"x\":" + emptyObjects(1000) + ",}", "not a JSON object"},
        {"64 levels", "{\"x\":" + nested(63) + "}", nullptr},
        {"65 levels", "{\"x\":" + nested(64) + "}", "nested too deeply"},
        {"200,000 values", "{\"x\":" + emptyObjects(199998) + "}", nullptr},
        {"200,001 values", "{\"x\":" + emptyObjects(199999) + "}", "too many values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool refused = false;
        const json reply = SocketServer::parseRequest(c.line, refused);
        EXPECT_EQ(refused, c.detail != nullptr);
        // A refused line returns an object whose detail field holds the reason.
        if (c.detail) {
            EXPECT_EQ(reply.value("detail", ""), c.detail);
        }
    }
}
