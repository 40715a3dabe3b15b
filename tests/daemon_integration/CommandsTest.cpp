/*
 * Sends JSON commands to the real daemon binary and checks its replies and the files it leaves in
 * the work directory. Each test starts its own RunningDaemon, so no daemon state passes between
 * tests, but within a test it carries over and the order of steps matters. Single requests go
 * through ask on a fresh connection, while a Client keeps one connection for a series. Many
 * replies are compared as whole objects, so an extra or missing key fails like a wrong value.
 * Where the engine's own check has to refuse a configuration, a fake_sing_box marker in it asks
 * for that.
 */
#include "DaemonHarness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace nimbra::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

json badRequest(const std::string& detail) {
    return {{"ok", false}, {"error", "bad_request"}, {"detail", detail}};
}

const json validConfig = {{"outbounds", json::array({{{"type", "direct"}, {"tag", "direct"}}})}};

// nlohmann::json keeps object keys sorted, so the expected lists have to be written in
// alphabetical order.
std::vector<std::string> keysOf(const json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

}  // namespace

TEST(CommandsTest, StatusWithoutEngineRunning) {
    RunningDaemon daemon;
    json status = ask(daemon.socket(), {{"cmd", "status"}});
    // A new status field has to be added here too. killswitch_rules is absent as long as there is
    // no kill-switch state file.
    EXPECT_EQ(keysOf(status),
              (std::vector<std::string>{"auto_reloads", "daemon_version", "killswitch", "ok",
                                        "protocol", "running", "singbox_present", "singbox_version",
                                        "state", "wake_resets"}));
    EXPECT_EQ(status["ok"], true);
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["state"], "idle");
    EXPECT_EQ(status["daemon_version"], "0.1.18");
    EXPECT_EQ(status["protocol"], 1);
    EXPECT_EQ(status["singbox_version"], "1.11.0-fake");
    EXPECT_EQ(status["singbox_present"], true);
    EXPECT_EQ(status["wake_resets"], 0);
    EXPECT_EQ(status["auto_reloads"], 0);
    EXPECT_EQ(status["killswitch"], false);

    // A kill-switch state file left in the work directory is reported with its rule count.
    std::ofstream(daemon.workDir() / "killswitch.json") << "{}";
    // The same daemon now answers differently, so the file is looked up while it runs and not only
    // at its start.
    status = ask(daemon.socket(), {{"cmd", "status"}});
    EXPECT_EQ(status["killswitch"], true);
    EXPECT_TRUE(status["killswitch_rules"].is_number_integer());
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "hold"}}), json({{"ok", true}, {"killswitch", true}}));
}

TEST(CommandsTest, MissingEngine) {
    // Declared before the daemon, so the directory outlives it.
    TempDir elsewhere;
    const std::string missing = (elsewhere.path / "no-such-sing-box").string();
    RunningDaemon daemon({}, missing);
    json status = ask(daemon.socket(), {{"cmd", "status"}});
    EXPECT_EQ(status["singbox_version"], "missing");
    EXPECT_EQ(status["singbox_present"], false);
    // The refusal comes before the configuration is stored, which the check for config.json below
    // confirms.
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "connect"}, {"config", validConfig}}),
              json({{"ok", false}, {"error", "singbox_missing"}, {"detail", missing}}));
    EXPECT_FALSE(fs::exists(daemon.workDir() / "config.json"));

    // The version is computed once: an engine installed later is not noticed until a restart.
    fs::copy_file(NIMBRA_FAKE_SINGBOX_BIN, missing);
    status = ask(daemon.socket(), {{"cmd", "status"}});
    EXPECT_EQ(status["singbox_present"], true);
    EXPECT_EQ(status["singbox_version"], "missing");
}

// All cases share one connection, so a refused command must leave the session usable. If the
// daemon closed it, request would return null and the remaining cases would fail too.
TEST(CommandsTest, CommandRepliesAndKeyReading) {
    RunningDaemon daemon;
    Client client(daemon.socket());
    struct Case {
        json request;
        json reply;
    };
    // A missing, numeric or null cmd reads as an empty name, which leaves "unknown cmd " with its
    // trailing space. Names are case-sensitive, unknown keys are ignored, and config must be an
    // object, not text or an array. A reload with no engine running answers a bare ok false.
    const std::vector<Case> cases = {
        {{{"cmd", "ping"}}, {{"ok", true}, {"pong", true}}},
        {{{"cmd", "ping"}, {"extra", {1, 2}}}, {{"ok", true}, {"pong", true}}},
        {json::object(), badRequest("unknown cmd ")},
        {{{"cmd", 7}}, badRequest("unknown cmd ")},
        {{{"cmd", nullptr}}, badRequest("unknown cmd ")},
        {{{"cmd", "Ping"}}, badRequest("unknown cmd Ping")},
        {{{"cmd", "shutdown"}}, badRequest("unknown cmd shutdown")},
        {{{"cmd", "connect"}}, badRequest("config object required")},
        {{{"cmd", "connect"}, {"config", "{}"}}, badRequest("config object required")},
        {{{"cmd", "connect"}, {"config", json::array()}}, badRequest("config object required")},
        {{{"cmd", "disconnect"}}, {{"ok", true}}},
        {{{"cmd", "hold"}}, {{"ok", true}, {"killswitch", false}}},
        {{{"cmd", "reload"}}, {{"ok", false}}},
        {{{"cmd", "reload"}, {"reason", 5}}, {{"ok", false}}},
        {{{"cmd", "log"}}, {{"ok", true}, {"lines", json::array()}}},
        {{{"cmd", "log"}, {"previous", true}}, {{"ok", true}, {"lines", json::array()}}},
        {{{"cmd", "log_clear"}}, {{"ok", true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(client.request(c.request), c.reply) << c.request.dump();
    // None of the commands above may have started an engine.
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "status"}})["running"], false);
}

// No isolation is needed here: the check refuses each configuration, so no engine starts that
// would touch firewall or DNS.
TEST(CommandsTest, ConnectWritesPrivateSortedConfigAndReportsTheCheck) {
    RunningDaemon daemon;
    json reply;

    struct Case {
        const char* name;
        json log;  // null: no "log" section
        json written;
    };
    // The written section has timestamp set and output dropped, whatever was sent. "WARN" becomes
    // "info", so the level is matched without regard to case, while "Debug" keeps its spelling. A
    // log that is not an object is replaced as if it were missing.
    const std::vector<Case> cases = {
        {"no log section", nullptr, {{"timestamp", true}}},
        {"debug kept in its case", {{"level", "Debug"}}, {{"level", "Debug"}, {"timestamp", true}}},
        {"warn becomes info", {{"level", "WARN"}}, {{"level", "info"}, {"timestamp", true}}},
        {"disabled keeps its level",
         {{"disabled", true}, {"level", "error"}},
         {{"disabled", true}, {"level", "error"}, {"timestamp", true}}},
        {"output removed",
         {{"output", "/etc/passwd"}, {"level", "trace"}},
         {{"level", "trace"}, {"timestamp", true}}},
        {"log not an object", "loud", {{"timestamp", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json config = validConfig;
        config["route"] = {{"find_process", true}, {"auto_detect_interface", true}};
        // Storing the null would send a log key with a null value, which is a different request
        // from one without the key.
        if (!c.log.is_null()) config["log"] = c.log;
        // The stand-in's check refuses it: the file is written, nothing is started.
        config["fake_sing_box"] = {{"check_error", "refused on purpose"}};
        // The number among the control hosts must not get the request refused: the expected error
        // is still the one from the engine's check.
        reply =
            ask(daemon.socket(),
                {{"cmd", "connect"}, {"config", config}, {"control_hosts", {"api.example", 3}}});
        EXPECT_EQ(reply, json({{"ok", false},
                               {"error", "bad_config"},
                               {"detail", "FATAL[0000] refused on purpose"}}));
        const fs::path written = daemon.workDir() / "config.json";
        struct stat st {};
        ASSERT_EQ(::stat(written.c_str(), &st), 0);
        // st_mode also holds the file type, so only the permission bits are compared.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string text = readFile(written);
        // Order is checked in the raw text because parsing loses it. A missing first key gives
        // npos, the largest value, and fails here; a missing second key is caught by the parsed
        // comparison below.
        EXPECT_LT(text.find("\"outbounds\""), text.find("\"route\""));
        EXPECT_LT(text.find("\"auto_detect_interface\""), text.find("\"find_process\""));
        // Apart from the log section the configuration must come through unchanged, marker
        // included.
        json expected = config;
        expected["log"] = c.written;
        EXPECT_EQ(json::parse(text), expected);
        EXPECT_EQ(::stat((daemon.workDir() / "sing-box.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(CommandsTest, OnlyAHandledOrPendingDisconnectCancelsAConnect) {
    // The last connect succeeds and starts the engine, so it must not run against the host's
    // network.
    SKIP_UNLESS_ISOLATED();
    RunningDaemon daemon;
    {
        Client unfinished(daemon.socket());
        // send adds no line feed, unlike request, so the daemon gets an unfinished line before the
        // client goes out of scope.
        unfinished.send("{\"cmd\":\"disconnect\"}");
    }
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "disconnect"}}), json({{"ok", true}}));
    // Neither the unanswered nor the handled disconnect is still pending.
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "connect"}, {"config", validConfig}})["ok"], true);
}

TEST(CommandsTest, LogClearEmptiesTheEngineLogs) {
    RunningDaemon daemon;
    // The temporary streams close at the end of their statements, so both files are complete
    // before the request is sent.
    std::ofstream(daemon.workDir() / "sing-box.log") << "old line\n";
    std::ofstream(daemon.workDir() / "sing-box.old.log") << "older line\n";
    EXPECT_EQ(ask(daemon.socket(), {{"cmd", "log_clear"}}), json({{"ok", true}}));
    EXPECT_EQ(readFile(daemon.workDir() / "sing-box.log"), "");
    EXPECT_FALSE(fs::exists(daemon.workDir() / "sing-box.old.log"));
}

TEST(CommandsTest, DaemonDetailLinesAreClampedAndMasked) {
    RunningDaemon daemon;
    Client client(daemon.socket());
    json bad = validConfig;
    // Each rejected configuration leaves one detail entry; the check's output carries a UUID to
    // be masked.
    for (int i = 0; i < 205; ++i) {
        // The UUID mixes an upper-case E with lower-case digits, so masking has to accept both.
        // The number after T identifies the entry in the checks below.
        bad["fake_sing_box"]["check_error"] = "unknown outbound type: T" + std::to_string(i) +
                                              "-123E4567-e89b-12d3-a456-426614174000";
        ASSERT_EQ(client.request({{"cmd", "connect"}, {"config", bad}})["error"], "bad_config");
    }
    // A null value leaves the lines key out, which asks for the default count. A failed request
    // yields null, whose size is 0, so the size checks fail without an exception.
    auto lines = [&](const json& value) {
        json request = {{"cmd", "log"}, {"daemon", true}};
        if (!value.is_null()) request["lines"] = value;
        return client.request(request)["lines"];
    };
    // Counts are clamped to 1 to 200, and 80 stands in for a missing, fractional or text value.
    // 3.0 has no fraction and counts as 3.
    EXPECT_EQ(lines(nullptr).size(), 80u);
    EXPECT_EQ(lines(0).size(), 1u);
    EXPECT_EQ(lines(-7).size(), 1u);
    EXPECT_EQ(lines(2.5).size(), 80u);
    EXPECT_EQ(lines(3.0).size(), 3u);
    EXPECT_EQ(lines("12").size(), 80u);
    EXPECT_EQ(lines(5000).size(), 200u);
    // The largest unsigned 64-bit value must clamp to 200; read as a signed number it would be -1
    // and give 1.
    EXPECT_EQ(lines(18446744073709551615ull).size(), 200u);
    json last = lines(1);
    ASSERT_EQ(last.size(), 1u);
    const std::string entry = last[0];
    EXPECT_NE(entry.find("unknown outbound type: T204-<uuid>"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("426614174000"), std::string::npos);
    // Of the entries T0 to T204 the last 200 are kept, so the first one returned is T5.
    EXPECT_NE(lines(200)[0].get<std::string>().find("T5-<uuid>"), std::string::npos)
        << "oldest kept is the 6th";
}
