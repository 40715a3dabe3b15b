/*
 * Tests the nftables kill switch from the text of its rules to the order of its nft calls, then
 * the helpers that run a tool and write a file atomically. In the state tests a configuration's
 * server is resolved by a fixed table and the resulting script goes to an in-memory nft, so no
 * firewall is touched; the tests then compare the calls, the table in force and the files in the
 * work folder. The tests of the tool runner start real programs.
 */
#include "Daemon/KillSwitch.hpp"
#include "Daemon/Platform/AtomicFile.hpp"
#include "Daemon/Platform/ToolRun.hpp"

#include <gtest/gtest.h>

#include "tests/fakes/TempDir.hpp"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace nimbra::daemon {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using nimbra::test::TempDir;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// nft as far as the kill switch sees it: one table of ours that a load replaces as a whole,
// every call recorded, any call made to fail, and a load made to succeed without a rule.
struct FakeNft {
    std::string table;  // the script in force; empty: no table
    std::vector<std::string> calls;
    // Receives the same text that is stored in calls, such as "-e -j -f - <A", so a test can pick
    // one exact call to fail.
    std::function<bool(const std::string& call)> fails = [](const std::string&) { return false; };
    bool loadsNoRule = false;       // a checked load succeeds and echoes no rule
    bool commitsThenFails = false;  // a checked load takes effect, then nft exits with an error

    // "A" and "B" for the test's two configurations, "delete" for the lifting script.
    static std::string name(const std::string& script) {
        // The lifting script is recognised as a whole, the others by the server address that
        // stands in them. Any other text gives "?", an empty one included.
        if (script == KillSwitch::deleteScript()) return "delete";
        if (contains(script, "192.0.2.10")) return "A";
        if (contains(script, "192.0.2.20")) return "B";
        return "?";
    }

    platform::ToolRun operator()(const std::vector<std::string>& args, const std::string& script) {
        std::string call;
        for (const auto& arg : args) call += (call.empty() ? "" : " ") + arg;
        if (!script.empty()) call += " <" + name(script);
        calls.push_back(call);
        // Returns before the table is touched, because nft applies a script as one transaction: a
        // rejected load leaves the old rules in force.
        if (fails(call)) return {1, "Error: Could not process rule: Operation not permitted\n"};
        // A load ends in "-f -", so the last argument but one is tested; the size check keeps the
        // index in range for short calls.
        const bool load = args.size() >= 2 && args[args.size() - 2] == "-f";
        if (load) table = name(script) == "delete" ? "" : script;
        const bool echo = args.front() == "-e";
        // Stands after the assignment of the table on purpose: the new rules are in force although
        // the caller sees status 1.
        if (echo && commitsThenFails) return {1, "netlink: Error: No buffer space available\n"};
        // A load without "-e" prints nothing and so can be judged by its status alone. Roll backs
        // and lifts are made this way.
        if (load && !echo) return {0, ""};
        // Listing a table that does not exist fails, which is how start-up learns that nothing was
        // left behind.
        if (table.empty()) return {1, "Error: No such file or directory\n"};
        if (!echo && args.front() != "-j") return {0, table};
        // The JSON listing names each rule, the echo of a load what it did to it.
        json listing = {{"nftables", json::array({{{"table", json::object()}}})}};
        // Relies on the script having one rule per line and counts the lines that accept or
        // reject. Lines such as the table and chain headers are passed over.
        std::istringstream lines(table);
        for (std::string line; std::getline(lines, line);) {
            // Stops before the first rule, so the answer is still a valid listing with its table
            // entry, but without rules, while the table itself has been replaced.
            if (echo && loadsNoRule) break;
            if (!contains(line, " accept") && !contains(line, "reject")) continue;
            json rule = {{"rule", json::object()}};
            listing["nftables"].push_back(echo ? json{{"add", rule}} : rule);
        }
        return {0, listing.dump()};
    }
};

class KillSwitchStates : public ::testing::Test {
protected:
    KillSwitchStates()
        : killSwitch(KillSwitch::Options{
              .workDir = dir.path,
              .nft = [this](const auto& args, const auto& script) { return nft(args, script); },
              .resolve =
                  [](const std::string& host) {
                      // Two names resolve, to one address each, and these addresses are what the
                      // fake uses to tell the scripts apart. Any other host resolves to nothing.
                      if (host == "a.example") return std::vector<std::string>{"192.0.2.10"};
                      if (host == "b.example") return std::vector<std::string>{"192.0.2.20"};
                      return std::vector<std::string>{};
                  },
              .log = [this](const std::string& line) { log.push_back(line); }}) {}

    static json config(const char* server) {
        return {{"outbounds", json::array({{{"tag", "proxy"}, {"server", server}}})}};
    }

    std::string inForce() const { return nft.table.empty() ? "" : FakeNft::name(nft.table); }
    // A missing file reads as empty and gives "?", which matches none of the states a step can
    // expect.
    std::string rulesFile() const {
        std::ifstream in(dir.path / KillSwitch::rulesFile);
        return FakeNft::name(std::string((std::istreambuf_iterator<char>(in)), {}));
    }

    // The order of these members matters: they are initialised from top to bottom, and the kill
    // switch takes the folder's path while it is being built. Its callbacks use the fake and the
    // log, so it stands last and is destroyed first.
    TempDir dir;
    FakeNft nft;
    std::vector<std::string> log;
    KillSwitch killSwitch;
};

// Each step runs on the state the one before it left, so removals and rollbacks are checked
// against a real previous state. A failed step must leave the previous or a stricter state.
TEST_F(KillSwitchStates, EachStepLeavesThePreviousOrTheNewState) {
    enum class Op { enableA, enableB, enableNoServer, disable, restore };
    // The order of the steps is part of the test. When B fails to load, the calls are the checked
    // load of B and then a plain load of A, with no lift between them, so there is no moment
    // without a block. The step that enables B successfully needs A still in force, and the lifts
    // after it need B.
    const struct {
        const char* name;
        Op op;
        const char* failingCall;  // "" for none; "write rules" occupies the rules file
        KillSwitch::Result::Error error;
        std::vector<std::string> calls;
        const char* table;  // the fake's table afterwards: "A", "B" or "" for none
        bool record;
    } steps[] = {
        {"enable A",
         Op::enableA,
         "",
         KillSwitch::Result::Error::none,
         {"-e -j -f - <A"},
         "A",
         true},
        {"no server resolves: nothing touched",
         Op::enableNoServer,
         "",
         KillSwitch::Result::Error::noServerAddresses,
         {},
         "A",
         true},
        {"B fails to load: A stays, never lifted in between",
         Op::enableB,
         "-e -j -f - <B",
         KillSwitch::Result::Error::nft,
         {"-e -j -f - <B", "-f - <A"},
         "A",
         true},
        {"B takes effect but nft then fails: A put back",
         Op::enableB,
         "commit then fail",
         KillSwitch::Result::Error::nft,
         {"-e -j -f - <B", "-f - <A"},
         "A",
         true},
        {"B loads but echoes no rule: A put back",
         Op::enableB,
         "no rule",
         KillSwitch::Result::Error::nft,
         {"-e -j -f - <B", "-f - <A"},
         "A",
         true},
        {"B's rules file cannot be written: A put back",
         Op::enableB,
         "write rules",
         KillSwitch::Result::Error::nft,
         {"-e -j -f - <B", "-f - <A"},
         "A",
         true},
        {"enable B replaces A in one load",
         Op::enableB,
         "",
         KillSwitch::Result::Error::none,
         {"-e -j -f - <B"},
         "B",
         true},
        {"nft cannot lift: the block and its record stay",
         Op::disable,
         "-f - <delete",
         KillSwitch::Result::Error::none,
         {"-f - <delete"},
         "B",
         true},
        {"disable", Op::disable, "", KillSwitch::Result::Error::none, {"-f - <delete"}, "", false},
        {"disable again: nothing to do",
         Op::disable,
         "",
         KillSwitch::Result::Error::none,
         {},
         "",
         false},
        {"enable A after a lift",
         Op::enableA,
         "",
         KillSwitch::Result::Error::none,
         {"-e -j -f - <A"},
         "A",
         true},
        {"stale restore whose lift fails keeps the record",
         Op::restore,
         "-f - <delete",
         KillSwitch::Result::Error::none,
         {"-f - <delete"},
         "A",
         true},
        {"stale restore",
         Op::restore,
         "",
         KillSwitch::Result::Error::none,
         {"-f - <delete"},
         "",
         false},
        {"stale restore with nothing left",
         Op::restore,
         "",
         KillSwitch::Result::Error::none,
         {"list table inet eu.nimbra-vpn.mac"},
         "",
         false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        nft.calls.clear();
        const std::string failing = step.failingCall;
        // The capture by reference is sound because the next step installs a new function before
        // it makes a call. Words such as "no rule" match no real call, so for those steps nothing
        // fails here and the flags below take effect.
        nft.fails = [&](const std::string& call) { return call == failing; };
        nft.loadsNoRule = failing == "no rule";
        nft.commitsThenFails = failing == "commit then fail";
        const bool occupy = failing == "write rules";
        // A folder that is not empty cannot be replaced by a file, so writing the rules must fail.
        // A's rules file is removed for this, so the reload of A that the step expects cannot take
        // its script from that path.
        if (occupy) {
            fs::remove(dir.path / KillSwitch::rulesFile);
            fs::create_directories(dir.path / KillSwitch::rulesFile / "occupied");
        }

        // Disabling and restoring return nothing, so for those steps the untouched default has to
        // compare equal to "none".
        KillSwitch::Result result;
        switch (step.op) {
            case Op::enableA:
                result = killSwitch.enable(config("a.example"), {}, false);
                break;
            case Op::enableB:
                result = killSwitch.enable(config("b.example"), {}, false);
                break;
            case Op::enableNoServer:
                // The loopback address does not count as a server, and the name in the second
                // argument, though it resolves, does not stand in for one. The call must be
                // refused before nft is reached.
                result = killSwitch.enable(config("127.0.0.1"), {"a.example"}, false);
                break;
            case Op::disable:
                killSwitch.disable();
                break;
            case Op::restore:
                killSwitch.restoreIfStale();
                break;
        }
        if (occupy) {
            EXPECT_EQ(result.reason.rfind("write rules: ", 0), 0u) << result.reason;
            // Clears the obstacle so that the next step can write its rules file again.
            fs::remove_all(dir.path / KillSwitch::rulesFile);
        } else if (result.error == KillSwitch::Result::Error::nft) {
            EXPECT_FALSE(result.reason.empty()) << "a failure carries nft's output";
        }
        EXPECT_EQ(result.error, step.error) << result.reason;
        EXPECT_EQ(nft.calls, step.calls);
        EXPECT_EQ(inForce(), step.table);
        // The record follows the table: when a lift fails, the block is still in force and must
        // still be reported as enabled.
        EXPECT_EQ(killSwitch.isEnabled(), step.record);
        EXPECT_EQ(killSwitch.ruleCount() > 0, step.record);
        // The step that blocks the rules file is left out, since the file was removed along with
        // the obstacle.
        if (step.record && !occupy) {
            EXPECT_EQ(rulesFile(), step.table) << "the rules file is the script in force";
        } else if (!step.record) {
            EXPECT_FALSE(fs::exists(dir.path / KillSwitch::rulesFile));
        }
    }
}

// With no earlier script to put back, rolling back means lifting. Each failure therefore ends with
// the delete script, even when the first load was rejected outright and left no table.
TEST_F(KillSwitchStates, AFailedFirstEnableLeavesNoTable) {
    const struct {
        const char* failingCall;
        std::vector<std::string> calls;
    } cases[] = {
        {"-e -j -f - <A", {"-e -j -f - <A", "-f - <delete"}},
        {"commit then fail", {"-e -j -f - <A", "-f - <delete"}},
        {"no rule", {"-e -j -f - <A", "-f - <delete"}},
        {"write state", {"-e -j -f - <A", "-f - <delete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failingCall);
        nft.calls.clear();
        const std::string failing = c.failingCall;
        nft.fails = [&](const std::string& call) { return call == failing; };
        nft.loadsNoRule = failing == "no rule";
        nft.commitsThenFails = failing == "commit then fail";
        // The load itself succeeds here and the record cannot be written. A block without a record
        // would not be known after a restart, so it is taken back.
        if (failing == "write state")
            fs::create_directories(dir.path / KillSwitch::stateFile / "occupied");
        const auto result = killSwitch.enable(config("a.example"), {}, false);
        EXPECT_EQ(result.error, KillSwitch::Result::Error::nft);
        EXPECT_EQ(nft.calls, c.calls);
        EXPECT_EQ(inForce(), "");
        EXPECT_FALSE(fs::exists(dir.path / KillSwitch::rulesFile));
        // Removes the obstacle of the last case; for the others there is nothing to remove.
        fs::remove_all(dir.path / KillSwitch::stateFile);
    }
}

// When neither the new table's check nor putting back "none" succeeds, the table stays with no
// record: the next lift must still remove it.
TEST_F(KillSwitchStates, ATableLeftByAFailedRollBackIsLiftedByTheNextDisable) {
    // The load takes effect without echoing a rule and so counts as failed, and the lift that
    // should undo it fails as well.
    nft.loadsNoRule = true;
    nft.fails = [](const std::string& call) { return call == "-f - <delete"; };
    EXPECT_EQ(killSwitch.enable(config("a.example"), {}, false).error,
              KillSwitch::Result::Error::nft);
    // The rest of the test is about this leftover table, so it stops here if there is none.
    ASSERT_EQ(inForce(), "A");
    EXPECT_FALSE(killSwitch.isEnabled());

    nft.fails = [](const std::string&) { return false; };
    nft.calls.clear();
    // There is no record, yet the lift must run. In the table of steps a second disable makes no
    // call at all, so the kill switch has to tell a leftover table from a finished lift.
    killSwitch.disable();
    EXPECT_EQ(nft.calls, (std::vector<std::string>{"-f - <delete"}));
    EXPECT_EQ(inForce(), "");
}

TEST_F(KillSwitchStates, StartUpLiftsATableWithoutARecordAndReadsOldRecords) {
    // A daemon that died between loading the table and writing its record.
    nft.table = KillSwitch::rules({"192.0.2.10"}, {}, false);
    // Without a record, nft is first asked whether the table exists and the lift follows only if
    // it does. With a record, as in the steps above, the lift comes at once.
    killSwitch.restoreIfStale();
    EXPECT_EQ(nft.calls,
              (std::vector<std::string>{"list table inet eu.nimbra-vpn.mac", "-f - <delete"}));
    EXPECT_EQ(inForce(), "");
    EXPECT_EQ(log, (std::vector<std::string>{
                       "kill switch left over from a previous session without a record — lifting",
                       "kill switch lifted"}));

    // Records of earlier versions carry a packet-filter token; they still count and lift.
    nft.calls.clear();
    nft.table = KillSwitch::rules({"192.0.2.10"}, {}, false);
    // The count of 16 comes from this record, not from the loaded table, so the old format has to
    // be read for the status to be right.
    dir.put(KillSwitch::stateFile, R"({"token": "3875", "rules": 16, "since": 1.5})");
    EXPECT_TRUE(killSwitch.isEnabled());
    EXPECT_EQ(killSwitch.ruleCount(), 16);
    killSwitch.disable();
    EXPECT_EQ(nft.calls, (std::vector<std::string>{"-f - <delete"}));
    EXPECT_EQ(inForce(), "");
    EXPECT_FALSE(killSwitch.isEnabled());
}

TEST_F(KillSwitchStates, TheRecordKeepsNoToken) {
    ASSERT_TRUE(killSwitch.enable(config("a.example"), {}, false).ok());
    std::ifstream in(dir.path / KillSwitch::stateFile);
    // With the last argument false the parser returns a discarded value on bad input instead of
    // throwing, and the next check then fails cleanly.
    const auto record = json::parse(in, nullptr, false);
    ASSERT_TRUE(record.is_object());
    EXPECT_FALSE(record.contains("token"));
    EXPECT_EQ(record["rules"], killSwitch.ruleCount());
    EXPECT_TRUE(record["since"].is_number());
    EXPECT_EQ(log.back(), "kill switch enabled, rules: " + std::to_string(killSwitch.ruleCount()) +
                              ", addresses: 1, resolver (sing-box only): 0");
}

TEST(KillSwitchRules, TunnelRangesPassOnlyOnTheTunnelInterface) {
    const auto text = KillSwitch::rules({"192.0.2.10"}, {}, false);
    int tunnelAccepts = 0;
    int tunnelRefusals = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!contains(line, "172.29.213.0/30") && !contains(line, "fdfe:dcba:9876::/126")) continue;
        if (contains(line, " accept")) {
            ++tunnelAccepts;
            // An accept must begin with the interface match. Without it the rule would open the
            // tunnel's range on the other interfaces too.
            EXPECT_EQ(line.rfind("\t\toifname \"nimbra-tun0\" ", 0), 0u) << line;
        } else {
            ++tunnelRefusals;
            EXPECT_TRUE(contains(line, " reject")) << line;
        }
    }
    EXPECT_EQ(tunnelAccepts, 3);
    EXPECT_EQ(tunnelRefusals, 2);
    // Refused elsewhere before the local networks, which hold the range, are let through.
    EXPECT_LT(text.find("\t\tip daddr 172.29.213.0/30 reject"), text.find("172.16.0.0/12"));
    // The script replaces our table in one transaction, whether or not it exists yet.
    EXPECT_EQ(text.find("table inet eu.nimbra-vpn.mac\ndelete table inet eu.nimbra-vpn.mac\n"),
              text.find('\n') + 1);
}

TEST(KillSwitchRules, LeavesOutEmptySetsAndTheSplitRule) {
    const auto text = KillSwitch::rules({"192.0.2.10"}, {}, false);
    // nft rejects a set without elements, and since the script loads as a whole, one such rule
    // would keep the entire block from loading. With no IPv6 address given, the rule for that
    // family has to be left out.
    EXPECT_FALSE(contains(text, "{  }"));
    EXPECT_FALSE(contains(text, "ip6 daddr {  "));
    // The match on the socket's group belongs to the resolver rules, and this call passes no
    // resolvers.
    EXPECT_FALSE(contains(text, "meta skgid"));
    EXPECT_TRUE(contains(text, "ip daddr { 192.0.2.10 } accept\n"));
    EXPECT_FALSE(contains(text, "meta l4proto { tcp, udp } ip6 daddr"));
}

TEST(KillSwitchRules, ResolverThatIsAlsoAllowedStandsOnlyInTheOpenRule) {
    auto text = KillSwitch::rules({"192.0.2.10", "2001:db8::10"},
                                  {"192.0.2.10", "192.0.2.53", "2001:db8::10"}, false);
    EXPECT_TRUE(contains(text, "ip daddr { 192.0.2.10 } accept\n"));
    EXPECT_TRUE(contains(text, "ip daddr { 192.0.2.53 } meta skgid 72977 accept\n"));
    EXPECT_FALSE(contains(text, "ip6 daddr { 2001:db8::10 } meta skgid"));

    text = KillSwitch::rules({"192.0.2.10"}, {"192.0.2.10"}, false);
    EXPECT_FALSE(contains(text, "meta skgid"));
}

TEST(KillSwitchHosts, CollectsServersAndResolversByTheDocumentsRules) {
    const auto config = json::parse(R"({
        "outbounds": [
            {"tag": "proxy", "server": "vpn.example.net"},
            {"tag": "local", "server": "127.0.0.1"},
            {"tag": "local6", "server": "::1"},
            {"tag": "empty", "server": ""},
            {"tag": "number", "server": 5},
            {"tag": "again", "server": "vpn.example.net"}
        ],
        "endpoints": [
            {"peers": [{"address": "192.0.2.20"}, {"address": ""}, {"address": "2001:db8::20"}]},
            {"peers": "none"},
            {"peers": [{"address": "192.0.2.21"}, 7]}
        ],
        "dns": {"servers": [{"server": "192.0.2.53"}, {"server": "192.0.2.53"}, {"address": "x"}]},
        "route": {"rules": [
            {"outbound": "dns-direct", "override_address": "192.0.2.54"},
            {"outbound": "proxy", "override_address": "192.0.2.99"},
            {"outbound": "dns-direct", "override_address": "192.0.2.53"}
        ]}
    })");
    const auto hosts = KillSwitch::hosts(config);
    // Servers keep their order and their duplicates, outbounds before endpoints.
    EXPECT_EQ(hosts.servers, (std::vector<std::string>{"vpn.example.net", "vpn.example.net",
                                                       "192.0.2.20", "2001:db8::20"}));
    EXPECT_EQ(hosts.resolvers, (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
}

TEST(KillSwitchHosts, ListsWithANonObjectElementCountAsAbsent) {
    // One element of the wrong kind voids its list, even beside a valid entry: in the first case
    // "text" also discards 192.0.2.1. An object in place of a list, or a root that is no object,
    // gives nothing as well, and none of these may throw.
    const struct {
        const char* document;
    } cases[] = {
        {R"({"outbounds": [{"server": "192.0.2.1"}, "text"]})"},
        {R"({"outbounds": {"server": "192.0.2.1"}})"},
        {R"({"endpoints": [{"peers": [{"address": "192.0.2.1"}]}, null]})"},
        {R"({"dns": {"servers": [{"server": "192.0.2.1"}, 1]}, "route": {"rules": [[]]}})"},
        {R"({"dns": [], "route": "x"})"},
        {R"([1, 2])"},
    };
    for (const auto& c : cases) {
        const auto hosts = KillSwitch::hosts(json::parse(c.document));
        EXPECT_TRUE(hosts.servers.empty()) << c.document;
        EXPECT_TRUE(hosts.resolvers.empty()) << c.document;
    }
}

TEST(KillSwitchResolve, LiteralsResolveToThemselvesWithoutScope) {
    EXPECT_EQ(KillSwitch::resolve("192.0.2.7"), (std::vector<std::string>{"192.0.2.7"}));
    EXPECT_EQ(KillSwitch::resolve("2001:db8::7"), (std::vector<std::string>{"2001:db8::7"}));
    // Addresses come back in their shortest lower-case form, so the same address written in two
    // ways can be recognised as one.
    EXPECT_EQ(KillSwitch::resolve("2001:DB8:0:0::7"), (std::vector<std::string>{"2001:db8::7"}));
    // The short form is filled up as the system's address parser does it: the last number covers
    // the remaining bytes.
    EXPECT_EQ(KillSwitch::resolve("127.1"), (std::vector<std::string>{"127.0.0.1"}));
    // The scope names an interface of this machine and is no part of an address that a rule could
    // match.
    EXPECT_EQ(KillSwitch::resolve("fe80::1%lo"), (std::vector<std::string>{"fe80::1"}));
    EXPECT_TRUE(KillSwitch::resolve("").empty());
}

TEST(KillSwitchRecord, RuleCountReadsOnlyAnIntegerOfAnObject) {
    TempDir dir;
    // Only the folder is set, because counting reads the record and calls neither nft nor the
    // resolver.
    const KillSwitch killSwitch(KillSwitch::Options{.workDir = dir.path});
    EXPECT_EQ(killSwitch.ruleCount(), 0);
    // The text "19" is not converted and 19.5 is not cut to 19; both count as 0, as does a record
    // that cannot be parsed.
    const struct {
        const char* record;
        int count;
    } cases[] = {
        {R"({"token": "", "rules": 19, "since": 1.5})", 19},
        {R"({"rules": "19"})", 0},
        {R"({"rules": 19.5})", 0},
        {R"([19])", 0},
        {"not json", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        // The name is written out here, which ties the kill switch to this file on disk. One
        // object serves all cases, so the count must be read from the file at each call.
        dir.put("killswitch.json", c.record);
        EXPECT_EQ(killSwitch.ruleCount(), c.count) << c.record;
    }
}

TEST(KillSwitchRecord, CountsRulesOfAnNftListingOrTheEchoOfALoad) {
    // A rule counts whether it stands directly in the list, as in a listing, or inside "add", as
    // in the echo of a load. Tables, chains and other entries are passed over.
    EXPECT_EQ(
        KillSwitch::countRules(R"({"nftables": [{"metainfo": {}}, {"table": {}}, {"chain": {}},
        {"rule": {"chain": "output"}}, {"rule": {"chain": "output"}}]})"),
        2);
    // What `nft -e -j -f` prints: the table twice (declared, then made), its chain, its rules.
    EXPECT_EQ(KillSwitch::countRules(R"({"nftables": [{"add": {"table": {"name": "t"}}},
        {"add": {"table": {"name": "t"}}}, {"add": {"chain": {"name": "output"}}},
        {"add": {"rule": {"chain": "output"}}}, {"add": {"rule": {"chain": "output"}}},
        {"add": {"rule": {"chain": "output"}}}]})"),
              3);
    // The value of "add" may be something other than an object and must not cause an exception.
    EXPECT_EQ(KillSwitch::countRules(R"({"nftables": [{"add": {"table": {}}}, {"add": 1}]})"), 0);
    EXPECT_EQ(KillSwitch::countRules("Error: No such file or directory\nlist table inet x\n"), 0);
    EXPECT_EQ(KillSwitch::countRules(""), 0);
    // A warning nft prints beside its echo does not hide the rules.
    EXPECT_EQ(
        KillSwitch::countRules("Warning: table declared twice\n"
                               R"({"nftables": [{"add": {"rule": {}}}, {"add": {"rule": {}}}]})"
                               "\n"),
        2);
    // A valid answer with a table and no rule gives 0, the result that makes enabling treat a load
    // as failed.
    EXPECT_EQ(KillSwitch::countRules(R"({"nftables": [{"table": {}}]})"), 0);
}

TEST(ToolRun, CollectsStatusAndBothStreams) {
    // Both streams end up in one output, and a status other than 0 does not discard it.
    auto run = platform::runTool("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "out\nerr\n");

    run = platform::runTool("/bin/cat", {}, "table inet x\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "table inet x\n") << "the input reaches the tool's standard input";

    // printf turns the octal escapes into the bytes 255 and 254, which are not valid UTF-8. Such
    // output is dropped as a whole, while the status is kept.
    run = platform::runTool("/usr/bin/printf", {"\\377\\376"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
}

TEST(ToolRun, KilledToolGivesStatus128PlusSignal) {
    // This is the shell's convention: SIGTERM is 15, so the status is 143, distinct from the small
    // codes a tool usually returns.
    EXPECT_EQ(platform::runTool("/bin/sh", {"-c", "kill -TERM $$"}).status, 128 + SIGTERM);
}

TEST(ToolRun, MissingProgramGivesStatusMinusOneAndTheReason) {
    auto run = platform::runTool("/nonexistent/nft", {"list", "ruleset"});
    // -1 lies outside the exit codes 0 to 255, so a program that did not start cannot be mistaken
    // for one that failed.
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.output, "cannot start /nonexistent/nft: No such file or directory");
}

TEST(AtomicFile, ReplacesWithDefaultPermissionsAndLeavesNoTemporary) {
    TempDir dir;
    const auto file = dir.path / "killswitch.json";
    dir.put("killswitch.json", "old");
    // The default permissions depend on the umask, so it is fixed: 0666 without 022 gives the
    // expected 0644. It is restored before the first assertion, since a failure there would leave
    // it set for later tests.
    const auto oldMask = umask(022);
    const auto error = platform::writeFileAtomically(file, "new content");
    umask(oldMask);
    ASSERT_FALSE(error) << error.message();
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "new content");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
    // One entry means that the temporary file took the target's place and did not stay beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), 1);

    // A folder at the target cannot be replaced by a file, and a missing parent folder is not
    // created; both must come back as errors.
    fs::create_directory(dir.path / "taken");
    EXPECT_TRUE(platform::writeFileAtomically(dir.path / "taken", "x"));
    EXPECT_FALSE(platform::writeFileAtomically(dir.path / "missing" / "file", "x") ==
                 std::error_code());
    // The two entries are the file and the folder "taken", so the failed write to it has removed
    // its temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), 2);
}

TEST(AtomicFile, AskedModeHoldsWhateverTheUmask) {
    TempDir dir;
    const auto file = dir.path / "config.json";
    // A umask applies when a file is created: under 0277 a requested 0600 would become 0400. The
    // requested mode therefore has to be set explicitly and not just passed on creation. Mask 0
    // checks that nothing is added either.
    for (mode_t mask : {mode_t(0), mode_t(0277)}) {
        const auto oldMask = umask(mask);
        const auto error = platform::writeFileAtomically(file, "secret", {.mode = 0600});
        umask(oldMask);
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << "umask " << mask;
    }
}

}  // namespace
}  // namespace nimbra::daemon
