/*
 * Checks the local development service over real HTTP: what its roles answer by default, how
 * scenario rules change those answers, and what the request log keeps. Fixture tests reach one
 * service through a static pointer, so rules and log entries outlive a test unless they are reset.
 * The usual path is to load rules as JSON through the control endpoint, send requests to a role's
 * own address, then read the log back by role. The tests that depend on start options build their
 * own service instead, because a scenario file and the compression choice are given before
 * start().
 */
#include "tools/nimbra-devservice/DevService.hpp"

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::devservice {
namespace {

using nlohmann::json;

// The reset in SetUp drops both rules and log entries, which is what lets the tests below count
// log entries exactly.
class DevServiceTest : public test::LocalServiceTest {
protected:
    // Through the control endpoint, which is under test here.
    void SetUp() override { control.reset(); }

    // The ten second read timeout bounds a request that gets no answer: it ends as an error result
    // and the test goes on.
    static httplib::Client clientOf(const std::string& role) {
        httplib::Client client(service->roleBase(role));
        client.set_read_timeout(10, 0);
        return client;
    }
    // An HTTP error status still gives a result that tests true. A transport failure gives one
    // that tests false and must not be dereferenced.
    static httplib::Result get(const std::string& role, const std::string& path,
                               httplib::Headers headers = {}) {
        return clientOf(role).Get(path.c_str(), headers);
    }

    // gtest builds a new fixture object for each test, before SetUp, so the service pointer must
    // already be set when this initializer runs.
    DevServiceClient control{service->baseUrl()};
};

// The site header changes the paymenter addresses and leaves the backend ones alone. For "ru" the
// primary is siteBase("ru") and the first proxy is the base of the role "site-ru-proxy".
TEST_F(DevServiceTest, AppConfigNamesTheServicesOwnRolesPerSite) {
    const data::ServiceAddresses table = service->addresses();
    for (const std::string site : {"eu", "ru"}) {
        SCOPED_TRACE(site);
        const auto res = get("backend", "/v1/app-config", {{"X-Nimbra-Site", site}});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        const json config = json::parse(res->body);
        EXPECT_TRUE(config["poll_after_sec"].is_number_integer());
        EXPECT_EQ(config["endpoints"]["backend"]["primary"], table.backendPrimary);
        EXPECT_EQ(config["endpoints"]["backend"]["proxies"].size(), 2u);
        EXPECT_EQ(config["endpoints"]["paymenter"]["primary"], table.siteBase(site).value());
        EXPECT_EQ(config["endpoints"]["paymenter"]["proxies"][0],
                  service->roleBase("site-" + site + "-proxy"));
        // Just the type of the intervals is pinned, so their values can change without touching
        // this test.
        for (const char* loop : {"subscription", "balance", "app_config"}) {
            EXPECT_TRUE(config["polling"][loop].is_number_integer()) << loop;
        }
        for (const char* key : {"links", "app_version", "strings", "banners", "features"}) {
            EXPECT_TRUE(config.contains(key)) << key;
        }
    }
    // The proxies serve the same API; an unknown site is an error body.
    const auto viaProxy = get("backend-proxy-2", "/v1/app-config");
    ASSERT_TRUE(viaProxy);
    // No site header was sent, and the answer names the eu site: that is the default.
    EXPECT_EQ(json::parse(viaProxy->body)["endpoints"]["paymenter"]["primary"], table.siteEu);
    const auto unknown = get("backend", "/v1/app-config", {{"X-Nimbra-Site", "zz"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_TRUE(json::parse(unknown->body)["error"]["code"].is_string());
}

TEST_F(DevServiceTest, SiteCatalogueHoldsNoBuiltinSite) {
    const auto res = get("backend", "/v1/sites");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const json catalogue = json::parse(res->body);
    EXPECT_TRUE(catalogue["version"].is_string());
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(catalogue["sites"].empty());
    for (const json& site : catalogue["sites"]) {
        EXPECT_NE(site["id"], "eu");
        EXPECT_NE(site["id"], "ru");
    }
}

TEST_F(DevServiceTest, EveryAddressOfTheRedirectedTableAnswers) {
    const data::ServiceAddresses table = service->addresses();
    const std::string country = "DE";
    const std::string ip = "203.0.113.45";
    struct Case {
        std::string url;
        std::string body;  // expected body, or a line it holds for the trace pages
    };
    // Each position in the table has its own answer format, so the order of its entries matters
    // here. The comparison is byte for byte, and json sorts object keys by default, so the second
    // entry expects "country" before "ip" although they are written the other way round.
    std::vector<Case> cases{
        {table.countryServices[0], country + "\n"},
        {table.countryServices[1], json{{"ip", ip}, {"country", country}}.dump()},
        {table.countryServices[2], country + "\n"},
        {table.countryServices[3], "loc=" + country + "\n"},
        {table.tracePages[0], "ip=" + ip + "\n"},
        {table.tracePages[1], "loc=" + country + "\n"},
    };
    for (const std::string& echo : table.ipEchoServices) {
        cases.push_back({echo, ip + "\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The search starts at offset 7 to skip the slashes of the scheme. With seven characters
        // of host and port the next slash is at 14: base takes the first 14 characters, path the
        // rest. Without a slash, find gives npos, base is the whole address and the path becomes
        // "/".
        const auto slash = c.url.find('/', std::string("http://").size());
        const std::string base = c.url.substr(0, slash);
        const std::string path = slash == std::string::npos ? "/" : c.url.substr(slash);
        const auto res = httplib::Client(base).Get(path.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // The path decides how to compare, not the list the address came from, so a country
        // service whose path ends in /trace is matched by one line too.
        if (path.ends_with("/trace")) {
            EXPECT_NE(res->body.find(c.body), std::string::npos) << res->body;
        } else {
            EXPECT_EQ(res->body, c.body);
        }
    }
    // The probes' HEAD of every backend and site base: alive.
    for (const std::string& base : {table.backendPrimary, table.backendProxies[0], table.siteEu,
                                    table.siteRu, service->roleBase("site-ru-proxy")}) {
        const auto res = httplib::Client(base).Head("/");
        ASSERT_TRUE(res) << base;
        EXPECT_EQ(res->status, 200) << base;
    }
}

TEST_F(DevServiceTest, ScriptedStatusAndBodyTouchOnlyTheirRoleAndEndpoint) {
    // The rules go from narrow to broad: one fixes method and path, one leaves the method open,
    // and one names just the role, yet still answers the HEAD of "/" below with 404.
    control.replaceScenario(json::parse(R"({"rules": [
        {"role": "backend", "method": "HEAD", "path": "/", "status": 521},
        {"role": "trace-1", "path": "/cdn-cgi/trace", "body": "ip=198.51.100.7\nloc=XX\n"},
        {"role": "site-eu", "status": 404}
    ]})"));
    const auto dead = clientOf("backend").Head("/");
    ASSERT_TRUE(dead);
    EXPECT_EQ(dead->status, 521);
    // Same role as the 521 rule but another method and path, so the normal answer comes through.
    EXPECT_EQ(get("backend", "/v1/sites")->status, 200);
    EXPECT_EQ(clientOf("backend-proxy-1").Head("/")->status, 200);
    EXPECT_EQ(get("trace-1", "/cdn-cgi/trace")->body, "ip=198.51.100.7\nloc=XX\n");
    EXPECT_NE(get("trace-2", "/cdn-cgi/trace")->body.find("loc=DE"), std::string::npos);
    EXPECT_EQ(clientOf("site-eu").Head("/")->status, 404);

    // A merged rule replaces the one with the same role, method and path and keeps the rest.
    control.mergeScenario(json::parse(
        R"({"rules": [{"role": "backend", "method": "HEAD", "path": "/", "status": 500}]})"));
    EXPECT_EQ(clientOf("backend").Head("/")->status, 500);
    EXPECT_EQ(clientOf("site-eu").Head("/")->status, 404);
    // Three and not four: the merged rule took the place of the first one.
    EXPECT_EQ(service->rules().size(), 3u);

    control.reset();
    EXPECT_EQ(clientOf("backend").Head("/")->status, 200);
}

TEST_F(DevServiceTest, DelayAndNoAnswerLeaveTheClientWithoutReply) {
    control.replaceScenario(json::parse(R"({"rules": [
        {"role": "echo-1", "delay_ms": 600000},
        {"role": "echo-2", "action": "hang"},
        {"role": "echo-3", "action": "close"}
    ]})"));
    // 600000 ms is ten minutes against a read timeout of 200000 microseconds, or 200 ms, so a
    // delayed answer and a hang look the same to this client.
    for (const std::string role : {"echo-1", "echo-2"}) {
        httplib::Client client(service->roleBase(role));
        client.set_read_timeout(0, 200000);
        const auto res = client.Get("/");
        ASSERT_FALSE(res) << role;
        // A read error, not a connection error, shows that the connection opened and the answer
        // was what failed to come.
        EXPECT_EQ(res.error(), httplib::Error::Read) << role;
    }
    const auto closed = get("echo-3", "/");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), httplib::Error::Read);
    // Each was received and logged all the same.
    for (const std::string role : {"echo-1", "echo-2", "echo-3"}) {
        // The delayed answer is still minutes away, so an entry can be here just because logging
        // comes before the scripted delay.
        EXPECT_EQ(control.requests(role).size(), 1u) << role;
    }
}

TEST_F(DevServiceTest, ActThenDropHandlesTheRequestButSendsNoReply) {
    control.replaceScenario(json::parse(
        R"({"rules": [{"role": "site-ru", "method": "POST", "path": "/api/pay", "action": "act-then-drop"}]})"));
    // The rule names the path without a query, and "?invoice=7" does not keep it from matching.
    const auto res =
        clientOf("site-ru").Post("/api/pay?invoice=7", R"({"amount":5})", "application/json");
    ASSERT_FALSE(res);
    const auto log = control.requests("site-ru");
    // One entry with the full body tells a lost reply from a request that never arrived, the
    // difference a payment retry has to cope with.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["body"], R"({"amount":5})");
    // Other requests of the same host still answer.
    EXPECT_EQ(get("site-ru", "/")->status, 200);
}

TEST_F(DevServiceTest, RequestLogKeepsWhatEachHostReceived) {
    const auto res =
        clientOf("backend-proxy-1")
            .Post("/v1/devices?limit=5&page=2",
                  httplib::Headers{{"Authorization", "Bearer t0ken"}, {"X-Nimbra-Site", "ru"}},
                  R"({"name":"laptop"})", "application/json");
    ASSERT_TRUE(res);
    // Nothing serves this path, so the answer is 404, but the request is logged like any other.
    EXPECT_EQ(res->status, 404);
    get("backend", "/v1/sites");

    const auto log = control.requests("backend-proxy-1");
    ASSERT_EQ(log.size(), 1u);
    const json& entry = log[0];
    EXPECT_EQ(entry["method"], "POST");
    EXPECT_EQ(entry["path"], "/v1/devices");
    EXPECT_EQ(entry["query"], "limit=5&page=2");
    EXPECT_EQ(entry["body"], R"({"name":"laptop"})");
    // Headers are logged as an array of pairs. Two strings in braces make a json array, here
    // ["X-Nimbra-Site","ru"], so name and value must both match exactly, letter case included.
    const auto has = [&](const std::string& name, const std::string& value) {
        return std::find(entry["headers"].begin(), entry["headers"].end(), json{name, value}) !=
               entry["headers"].end();
    };
    EXPECT_TRUE(has("Authorization", "Bearer t0ken"));
    EXPECT_TRUE(has("X-Nimbra-Site", "ru"));
    // httplib's server can put connection data such as REMOTE_ADDR among the request headers. The
    // log must hold what the client sent and nothing else.
    EXPECT_FALSE(has("REMOTE_ADDR", "127.0.0.1"));
    EXPECT_EQ(control.requests("backend").size(), 1u);
    EXPECT_TRUE(control.requests("site-eu").empty());

    control.reset();
    EXPECT_TRUE(control.requests("backend-proxy-1").empty());
}

TEST_F(DevServiceTest, ResetClearsTheLogOfEveryHost) {
    // One request per host, and one still waiting for its delayed answer when the reset comes.
    control.replaceScenario(
        json::parse(R"({"rules": [{"role": "echo-2", "path": "/slow", "delay_ms": 600000}]})"));
    // The request blocks until the service lets it go, so it needs its own thread. Its 30 second
    // timeout outlasts the polling below, which keeps it open when the reset comes.
    std::thread slow([] {
        httplib::Client client(service->roleBase("echo-2"));
        client.set_read_timeout(30, 0);
        client.Get("/slow");
    });
    std::vector<std::string> roles;
    for (const data::ServiceRole& role : data::kServiceRoles) {
        // The control role is how the log is read, not a host whose traffic is logged.
        if (role.name == "control") continue;
        roles.emplace_back(role.name);
        get(roles.back(), "/");
    }
    const auto logged = [&] {
        std::size_t n = 0;
        for (const auto& role : roles) n += control.requests(role).size();
        return n;
    };
    // The slow request arrives at its own pace, so poll, sleeping at most 200 times 10 ms, or two
    // seconds. The extra one in the count is /slow, since echo-2 also gets "/" from the loop.
    for (int i = 0; i < 200 && logged() < roles.size() + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(logged(), roles.size() + 1);

    control.reset();
    // Joining before the reset would wait for the client's own timeout. Joining before the checks
    // means an entry written late by the released request would still be caught.
    slow.join();
    for (const auto& role : roles) EXPECT_TRUE(control.requests(role).empty()) << role;
    // Asked without a role. It is empty although the loop above has just used the control
    // endpoint, so control requests leave no entries.
    EXPECT_TRUE(service->requests().empty());

    // The log goes on after the reset.
    get("backend", "/");
    EXPECT_EQ(service->requests().size(), 1u);
}

TEST_F(DevServiceTest, BytesThatAreNotUtf8NeitherSpoilTheLogNorTheAnswers) {
    // E9 is a letter in Latin-1, but in UTF-8 it opens a longer sequence that never follows here,
    // so the string is invalid.
    const std::string latin1 = "caf\xE9";
    const auto posted = clientOf("backend").Post("/v1/things", latin1, "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 404);
    // json's dump throws on invalid UTF-8 by default, so an error body that quotes this header
    // needs the odd byte replaced first.
    const auto unknown = get("backend", "/v1/app-config", {{"X-Nimbra-Site", latin1}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404) << "an error body, not a failed handler";
    get("site-eu", "/%FF");

    // Every entry still reads back; the odd bytes stand as replacement characters.
    const auto log = control.requests("backend");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["body"], "caf\uFFFD");
    // %FF decodes to a byte that valid UTF-8 cannot contain. Getting the entry back shows that the
    // log still serialises with such a path in it.
    EXPECT_EQ(control.requests("site-eu").size(), 1u);
}

TEST_F(DevServiceTest, ControlRefusesBadRulesAndUnknownRoles) {
    // Each document holds a single bad rule, so a value that slipped through could not hide behind
    // the refusal of another.
    for (const char* rule : {
             R"({"role": "nosuch", "status": 500})",
             R"({"role": "control", "status": 500})",
             R"({"role": "backend", "status": 1000})",
             R"({"role": "backend", "action": "explode"})",
             R"({"role": "backend", "delay_ms": -1})",
             R"({"role": "backend", "path": 5})",
         }) {
        EXPECT_THROW(control.replaceScenario(json{{"rules", {json::parse(rule)}}}),
                     std::runtime_error)
            << rule;
    }
    // A refused scenario leaves nothing behind, not even in part.
    EXPECT_TRUE(service->rules().empty());
    EXPECT_THROW(control.requests("nosuch"), std::runtime_error);
}

TEST_F(DevServiceTest, UnknownPathsAndPortsWithoutRole) {
    EXPECT_EQ(get("country-text", "/country-iso")->status, 404);
    EXPECT_EQ(get("echo-1", "/nope")->status, 404);
    // Inside the service's block, past the last role: nothing listens.
    httplib::Client unused("127.0.0.1",
                           service->basePort() + static_cast<int>(data::kServiceRoles.size()) + 3);
    const auto res = unused.Get("/");
    ASSERT_FALSE(res);
    // Refused at connect. A port that accepted and then stayed silent would give a read error
    // instead.
    EXPECT_EQ(res.error(), httplib::Error::Connection);
}

TEST(DevServiceStart, ScenarioFileAppliesFromTheFirstRequest) {
    test::TempDir dir;
    dir.put("scenario.json",
            R"({"rules": [{"role": "country-json", "path": "/", "status": 200,
                "body": "{\"country\": 7}", "content_type": "application/json"}]})");
    DevService service({.scenarioFile = dir.path / "scenario.json"});
    service.start();
    const auto res = httplib::Client(service.roleBase("country-json")).Get("/");
    ASSERT_TRUE(res);
    // The space after the colon survives, so the body goes out as the text given and is not
    // written anew from parsed JSON.
    EXPECT_EQ(res->body, R"({"country": 7})");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");

    dir.put("bad.json", R"({"rules": [{"role": "nosuch"}]})");
    DevService refused({.scenarioFile = dir.path / "bad.json"});
    // The file is judged in start(); the constructor above takes the path without complaint.
    EXPECT_THROW(refused.start(), std::runtime_error);
}

// Bodies go out compressed to a client that accepts it, as a real service's would, unless the
// service is told to send them as they are (a benchmark timing the client).
TEST(DevServiceStart, CompressesForClientsThatAcceptItUnlessToldNot) {
    // Valid JSON of 4011 bytes, nearly all spaces, so gzip has plenty to shrink and the size check
    // below has a wide margin.
    const std::string body = "[" + std::string(4000, ' ') + "\"servers\"]";
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressing" : "as it is");
        DevService::Options options;
        options.compress = compress;
        DevService service(options);
        service.start();
        Rule rule;
        rule.role = "backend";
        rule.path = "/v1/subscription";
        rule.status = 200;
        rule.body = body;
        rule.contentType = "application/json";
        service.setRules({rule}, false);
        httplib::Client client(service.roleBase("backend"));
        // Otherwise httplib would unpack the body itself and the compressed size could not be
        // seen.
        client.set_decompress(false);
        const auto res = client.Get("/v1/subscription", {{"Accept-Encoding", "gzip, deflate"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // The rule's type must replace a default one, not be sent beside it.
        EXPECT_EQ(res->headers.count("Content-Type"), 1u);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        if (compress) {
            EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
            EXPECT_LT(res->body.size(), body.size());
        } else {
            EXPECT_FALSE(res->has_header("Content-Encoding"));
            EXPECT_EQ(res->body, body);
        }
    }
}

}  // namespace
}  // namespace nimbra::devservice
