/*
 * Drives the API client against loopback servers and checks both what the caller gets and what
 * went over the wire. A call first asks the tunnel for a recent session, then uses the direct
 * base; a reply that never came may be retried through `bypass`, and a dead base is confirmed by a
 * HEAD probe before a proxy or a newly started tunnel is tried. Tests script the service by role,
 * run a call to its end, then compare the request log, `tunnel.calls`, the failure note and the
 * counters. These records add up within a test, so a later phase clears them or counts on from the
 * earlier total.
 */
#include "App/Data/Api.hpp"

#include <optional>

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSignalSpy>

#include "ApiTestSupport.hpp"
#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::data {
namespace {

using devservice::Rule;
using ::nimbra::test::pumpUntil;
using test::AnsweringServer;
using test::RecordingTunnel;

// Entries expected in `tunnel.calls`. The note is recorded once an answer came back through a
// tunnel, even an error answer; the stop is recorded when a request through it got none.
constexpr const char* kAggregator = "note: the aggregator is unreachable directly";
constexpr const char* kStopped = "stop: a request through it got no reply";

// A record with one required field.
struct Probe {
    // The field is required, so a 200 answer without it, or one that is not an object, turns into
    // "bad_response" and lets the tests tell a decoded record from a merely delivered body.
    std::string value;
    static Probe decode(const Json& json) {
        return Probe{decodeRequired<std::string>(expectObject(json), "value")};
    }
};

// An unset method or path leaves that part of the match open, which lets one rule cover the
// client's requests and its HEAD probes alike.
Rule rule(std::string role, std::optional<std::string> method, std::optional<std::string> path) {
    Rule r;
    r.role = std::move(role);
    r.method = std::move(method);
    r.path = std::move(path);
    return r;
}

Rule answering(std::string role, std::string path, int status, std::string body) {
    Rule r = rule(std::move(role), std::nullopt, std::move(path));
    r.status = status;
    r.body = std::move(body);
    r.contentType = "application/json";
    return r;
}

// Statuses 521 and 522 count as a route that gave no answer, unlike 500 or 524, which reach the
// caller as errors. With method and path open, the HEAD probe finds the base dead as well, and
// that is what permits a fail-over.
Rule deadEverywhere(std::string role) {
    Rule r = rule(std::move(role), std::nullopt, std::nullopt);
    r.status = 521;
    return r;
}

// Scripts behaviour instead of an answer, such as dropping the connection after the request was
// taken. The method is fixed, so probes of the same role are not affected.
Rule acting(std::string role, std::string method, std::string path, Rule::Action action) {
    Rule r = rule(std::move(role), std::move(method), std::move(path));
    r.action = action;
    return r;
}

std::string headerOf(const devservice::LoggedRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (QByteArray::fromStdString(key).toLower() == QByteArray(name.data()).toLower()) {
            return value;
        }
    }
    return "<none>";
}

using nimbra::test::run;

// Joins one client to real endpoints, probes and log on top of the scripted service, with a
// recording tunnel in place of a real one. Tests steer it by assigning `tunnel.recent`,
// `tunnel.started` and `bypass` before a call.
class ApiClientTest : public ::nimbra::test::LocalServiceTest {
protected:
    static std::string base(std::string_view role) { return service->roleBase(role); }
    static std::string hostPort(std::string_view role) { return Endpoints::hostOf(base(role)); }
    // Replaces the rules but keeps the request log, so counts run on across several scripts in one
    // test; `service->reset()` is what empties the log. Requests that no rule matches get the
    // service's ordinary answers.
    static void script(std::vector<Rule> rules) { service->setRules(std::move(rules), false); }
    static std::vector<devservice::LoggedRequest> logged(std::string_view role) {
        return service->requests(role);
    }

    // The backend's primary (or `primary`) with both proxies.
    void storeBackend(std::optional<std::string> primary = std::nullopt) {
        Json config;
        config["endpoints"]["backend"] = {
            {"primary", primary.value_or(base("backend"))},
            {"proxies", Json::array({base("backend-proxy-1"), base("backend-proxy-2")})}};
        config["endpoints"]["paymenter"] = {{"primary", base("site-eu")},
                                            {"proxies", Json::array({base("site-eu-proxy")})}};
        endpoints.apply("eu", AppConfig::decode(config));
    }

    std::shared_ptr<net::Session> through(const AnsweringServer& proxy) {
        return net::Session::throughProxy(clock, {proxy.port(), {}, {}}, net::timeouts::api);
    }
    // Connecting to a closed port is refused, so a request through this session provably never
    // left. That differs from a proxy that takes the request and drops it, after which the outcome
    // is unknown.
    std::shared_ptr<net::Session> deadProxy() {
        return net::Session::throughProxy(clock, {test::closedPort(), {}, {}}, net::timeouts::api);
    }

    ApiRequest get(std::string path) {
        ApiRequest request;
        request.path = std::move(path);
        return request;
    }
    // Fills in token, site and JSON body, so one request exercises the optional headers. Being a
    // POST also matters to the retry tests: it may be repeated only where it cannot have arrived.
    ApiRequest post(std::string path) {
        ApiRequest request;
        request.method = "POST";
        request.path = std::move(path);
        request.token = "tok";
        request.site = "eu";
        request.json = Json{{"all", true}};
        return request;
    }

    // Takes the decoding route: the answer becomes a `Probe` or an `ApiError`. `raw` takes the
    // route below it, where an answer such as a 404 is still a success carrying its status and
    // body.
    ApiResult<Probe> probe(ApiRequest request, core::CancelToken cancel = {}) {
        return run(api.aggregator<Probe>(std::move(request), std::move(cancel)));
    }
    ApiResult<net::Response> raw(ApiRequest request) {
        return run(api.withBackendRetry(std::move(request)));
    }

    ::nimbra::test::TempDir dir;
    // Time moves only by hand, so a request that hangs does not run into its timeout; a test that
    // returns has ended it by other means. `pendingTimers()` also shows whether ended calls left a
    // timer behind.
    core::ManualClock clock;
    std::shared_ptr<InMemoryKeyValueStore> settings = std::make_shared<InMemoryKeyValueStore>();
    SiteCatalog catalog{settings};
    Endpoints endpoints{settings, catalog, service->addresses()};
    EndpointProbes probes{endpoints, clock};
    MemorySecretStore secrets;
    AppLog log{secrets, *settings, dir.path / "app-log.enc", clock};
    RouteFailureNote failures;
    RecordingTunnel tunnel;
    // Read through a lambda at the time of use, so a test can set or clear it after `api` has been
    // built. Null means there is no way around the VPN tunnel.
    std::shared_ptr<net::Session> bypass;
    int upgrades = 0;
    // Declared last because it is built from the members above; being destroyed first, it is gone
    // before they are. Keep new collaborators above this line.
    Api api{Api::Services{
        .clock = clock,
        .endpoints = endpoints,
        .probes = probes,
        .log = log,
        .failures = failures,
        .addresses = service->addresses(),
        .tunnel = &tunnel,
        .bypass = [this] { return bypass; },
        .upgradeDemanded = [this] { ++upgrades; },
        .session = nullptr,
    }};
};

TEST_F(ApiClientTest, HeadersGoOutInTheirOrderWithTheRequestsParts) {
    AnsweringServer server;
    storeBackend(server.base());
    server.body = R"({"value": "v"})";

    ApiRequest request = post("/notifications/read");
    // The value holds characters with a meaning of their own in a query. A plain "+" may be read
    // as a space and "&" would start a new pair, so they must arrive as %2B and %26; the "é" goes
    // out as its two UTF-8 bytes, %C3%A9.
    request.query = {{"v", "a+b&c=d é"}, {"email", "x@y"}};
    ASSERT_TRUE(probe(request).ok());
    ApiRequest bare = get("/app-config");
    bare.platform = false;
    ASSERT_TRUE(probe(bare).ok());

    ASSERT_EQ(server.heads.size(), 2u);
    // Keeps the request line and the headers under test in the order they were sent, and leaves
    // out those the network library adds itself, such as Host. Splitting at the line feed leaves a
    // carriage return on each line, which `trimmed` removes.
    const auto ours = [](const QByteArray& head) {
        QByteArrayList kept;
        const QByteArrayList lines = head.split('\n');
        kept.push_back(lines.front().trimmed());
        for (const QByteArray& line : lines.mid(1)) {
            const QByteArray name = line.left(line.indexOf(':'));
            if (name.startsWith("X-Nimbra") || name == "Accept" || name == "Authorization" ||
                name == "Content-Type") {
                kept.push_back(line.trimmed());
            }
        }
        return kept.join('\n').toStdString();
    };
    const std::string via = "X-Nimbra-Via: " + Endpoints::hostOf(server.base());
    const std::string tail =
        "X-Nimbra-App-Version: " + Api::appVersionHeader() +
        "\nX-Nimbra-App-Channel: site/manual\nX-Nimbra-Os-Version: " + Api::osVersionHeader();
    EXPECT_EQ(ours(server.heads[0]),
              "POST /v1/notifications/read?v=a%2Bb%26c%3Dd%20%C3%A9&email=x%40y HTTP/1.1\n"
              "Accept: application/json\nAuthorization: Bearer tok\nX-Nimbra-Site: eu\n" +
                  via + "\nX-Nimbra-Platform: macos\n" + tail + "\nContent-Type: application/json");
    EXPECT_EQ(server.bodies[0], R"({"all":true})");
    // Without token, site and body the matching headers are left out entirely, not sent empty, and
    // `platform = false` drops the platform header too.
    EXPECT_EQ(ours(server.heads[1]),
              "GET /v1/app-config HTTP/1.1\nAccept: application/json\n" + via + "\n" + tail);
    // The expected text above is built from this same function, so a version of "0" would pass
    // that comparison unnoticed; this check rules it out.
    EXPECT_NE(Api::appVersionHeader(), "0");
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent", "recent"}));
}

TEST_F(ApiClientTest, AnswersMapToTheRecordOrToTheirError) {
    // A set `value` means the call must succeed with it. Otherwise `code` and `message` must both
    // match, so an unset message asserts that none is passed on: the 401 row loses both its own
    // code "expired" and its message "m".
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> value;
        std::string code;
        std::optional<std::string> message;
    };
    // The nesting limit counts the outer object: 255 arrays inside it make 256 levels and pass,
    // 256 arrays make 257 and are refused. In the text row the escaped quote must not end the
    // string early. An error code is taken only from inside "error", so the row with a top-level
    // "code" falls back to "server_error", as does an error body nested too deeply to read.
    const Case cases[] = {
        {200, R"({"value": "v", "more": 1})", "v", "", std::nullopt},
        {401, R"({"error": {"code": "expired", "message": "m"}})", {}, "token_invalid", {}},
        {426, "", {}, "upgrade_required", {}},
        {409, R"({"error": {"code": "device_limit_reached"}})", {}, "device_limit_reached", {}},
        {400, R"({"error": {"code": "bad", "message": "why"}})", {}, "bad", "why"},
        {500, "<html>oops</html>", {}, "server_error", {}},
        {500, "", {}, "server_error", {}},
        {500, R"({"code": "top_level"})", {}, "server_error", {}},
        {524, R"({"error": {"code": "slow"}})", {}, "slow", {}},
        {200, R"({"other": "v"})", {}, "bad_response", {}},
        {200, "", {}, "bad_response", {}},
        {204, "", {}, "bad_response", {}},
        {200, "[1]", {}, "bad_response", {}},
        // Nesting that would exhaust the stack is refused; brackets inside texts do not count.
        {200, R"({"value": "v", "more": )" + std::string(255, '[') + std::string(255, ']') + "}",
         "v", "", std::nullopt},
        {200,
         R"({"value": "v", "more": )" + std::string(256, '[') + std::string(256, ']') + "}",
         {},
         "bad_response",
         {}},
        {200, R"({"value": "v", "more": ")" + std::string(100000, '[') + R"(\"")" + "}", "v", "",
         std::nullopt},
        {500,
         R"({"error": {"code": "x", "more": )" + std::string(100000, '{') + "}}",
         {},
         "server_error",
         {}},
    };
    for (const Case& c : cases) {
        // The body is cut to 80 characters because some rows hold 100000 brackets, which would
        // flood the failure output.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 80));
        script({answering("backend", "/v1/probe", c.status, c.body)});
        const auto result = probe(get("/probe"));
        if (c.value) {
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(result.value().value, *c.value);
        } else {
            ASSERT_TRUE(result.failed());
            EXPECT_EQ(result.error(), (ApiError{c.code, c.message}));
        }
    }
    // The update gate is told on every 426, before the caller hears of it.
    EXPECT_EQ(upgrades, 1);
    // Error answers are answers: one request each, no fail-over, no tunnel.
    EXPECT_EQ(logged("backend").size(), std::size(cases));
    EXPECT_TRUE(logged("backend-proxy-1").empty());
    // The note is for routes that gave no answer, so a run of error answers must leave none.
    EXPECT_FALSE(failures.peek());
}

TEST_F(ApiClientTest, ADeadBaseFailsOverToTheLiveProxyWhichTheViaThenNames) {
    storeBackend();
    script({deadEverywhere("backend")});
    const auto result = raw(get("/app-config"));
    ASSERT_TRUE(result.ok()) << result.errorCode();
    EXPECT_EQ(result.value().status, 200);

    const auto first = logged("backend");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().path, "/v1/app-config");
    EXPECT_EQ(headerOf(first.front(), "X-Nimbra-Via"), hostPort("backend"));
    const auto second = logged("backend-proxy-1");
    ASSERT_EQ(second.size(), 2u);  // the probe, then the request
    EXPECT_EQ(second[0].method, "HEAD");
    EXPECT_EQ(second[1].path, "/v1/app-config");
    EXPECT_EQ(headerOf(second[1], "X-Nimbra-Via"), hostPort("backend-proxy-1"));
    // The switch outlasts the call: the proxy that answered is now the active base, and later
    // calls start there.
    EXPECT_EQ(endpoints.backendBase(), base("backend-proxy-1"));
    // `take` hands the note out and empties it, which the `peek` after it confirms. The note stays
    // although the call succeeded through the proxy, and it keeps the real status 521 next to the
    // transport-style code.
    EXPECT_EQ(failures.take(), "URLError -1004 (HTTP 521) at 127.0.0.1");
    EXPECT_FALSE(failures.peek());
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent"}));
}

TEST_F(ApiClientTest, ADeadRouteWhoseBaseStillAnswersIsNetworkWithoutTheTunnel) {
    storeBackend();
    // Only this GET is dead. The HEAD probe matches no rule and gets an ordinary answer, so the
    // base counts as alive and the fault lies with the one route; another base or a tunnel would
    // not be justified.
    Rule deadGet = rule("backend", "GET", "/v1/app-config");
    deadGet.status = 522;
    script({deadGet});
    AnsweringServer proxy;
    // A working tunnel is on offer, so the empty `proxy.heads` below shows it was not asked for,
    // not that it was missing.
    tunnel.started = through(proxy);

    const auto result = probe(get("/app-config"));
    EXPECT_EQ(result.errorCode(), "network");
    EXPECT_FALSE(result.error().message);
    EXPECT_TRUE(proxy.heads.empty());
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent"}));
    EXPECT_TRUE(logged("backend-proxy-1").empty());
}

TEST_F(ApiClientTest, WithNoDirectBaseLeftOneTunnelIsAskedForAndTriedOnce) {
    storeBackend();
    script({deadEverywhere("backend"), deadEverywhere("backend-proxy-1"),
            deadEverywhere("backend-proxy-2")});
    // Makes the active base differ from the primary, so the request line checked below proves that
    // a tunnelled request goes to the primary and not to the base last in use.
    endpoints.setActiveBackend(base("backend-proxy-2"));
    AnsweringServer through1;
    through1.body = R"({"value": "tunnelled"})";

    // Started and answering: to the primary, marked as through the service.
    tunnel.started = through(through1);
    const auto result = probe(get("/app-config"));
    ASSERT_TRUE(result.ok()) << result.errorCode();
    EXPECT_EQ(result.value().value, "tunnelled");
    ASSERT_EQ(through1.heads.size(), 1u);
    // A plain HTTP request sent to a proxy carries the whole address in its request line, which is
    // how the target can be read off here.
    EXPECT_TRUE(through1.heads[0].startsWith(
        QByteArray::fromStdString("GET " + base("backend") + "/v1/app-config HTTP/1.1")));
    EXPECT_TRUE(through1.heads[0].contains("X-Nimbra-Via: 127.0.0.1; service"));
    // The order is part of the check: the recent session is asked for first, a start only after
    // the direct bases failed, and the note comes after an answer.
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent", "session", kAggregator}));

    // An error answer through it still credits it and reaches the caller.
    tunnel.calls.clear();
    through1.status = 500;
    through1.body = R"({"error": {"code": "oops"}})";
    EXPECT_EQ(probe(get("/app-config")).errorCode(), "oops");
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent", "session", kAggregator}));

    // Started and silent: stopped, "network", and no second start.
    tunnel.calls.clear();
    tunnel.started = deadProxy();
    EXPECT_EQ(probe(get("/app-config")).errorCode(), "network");
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent", "session", kStopped}));

    // None to be had.
    tunnel.calls.clear();
    // With no session there is nothing to credit or to stop, so the record ends at the request for
    // one.
    tunnel.started = nullptr;
    EXPECT_EQ(probe(get("/app-config")).errorCode(), "network");
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent", "session"}));
}

TEST_F(ApiClientTest, ARecentTunnelIsTriedFirstAndItsAnswerEndsTheCall) {
    storeBackend();
    AnsweringServer recent;
    // A 401 is used to show that even an error answer through the tunnel is final: the direct path
    // must not be asked for a second opinion.
    recent.status = 401;
    tunnel.recent = through(recent);
    EXPECT_EQ(probe(get("/balance")).errorCode(), "token_invalid");
    EXPECT_EQ(recent.heads.size(), 1u);
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent", kAggregator}));
    EXPECT_TRUE(logged("backend").empty());

    // Silent: stopped, and the direct path answers.
    tunnel.calls.clear();
    tunnel.recent = deadProxy();
    script({answering("backend", "/v1/balance", 200, R"({"value": "direct"})")});
    const auto direct = probe(get("/balance"));
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(direct.value().value, "direct");
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent", kStopped}));
}

TEST_F(ApiClientTest, OnlyATransportFailureIsRetriedAroundTheVpnTunnel) {
    AnsweringServer around;
    around.body = R"({"value": "around"})";
    bypass = through(around);
    QSignalSpy notices(&api, &Api::tunnelCarriesNoTraffic);
    // Counts log lines holding the retry message; each match adds one, since the comparison yields
    // 0 or 1.
    const auto retryLines = [&] {
        int n = 0;
        for (const auto& line : log.lines()) {
            n += line.find("api: no reply through the tunnel — retrying around it (127.0.0.1)") !=
                 std::string::npos;
        }
        return n;
    };

    // A dead status is an answer of the front: no retry around the tunnel.
    storeBackend();
    script({deadEverywhere("backend"), deadEverywhere("backend-proxy-1"),
            deadEverywhere("backend-proxy-2")});
    EXPECT_EQ(probe(get("/app-config")).errorCode(), "network");
    EXPECT_TRUE(around.heads.empty());
    EXPECT_EQ(notices.count(), 0);

    // No answer at all: once more around it, and the application hears the tunnel is dead.
    // A POST that provably never left goes around too.
    storeBackend("http://127.0.0.1:" + std::to_string(test::closedPort()));
    // The proxies still answer 521 under the rules above, so "around" can have come only through
    // the bypass.
    for (ApiRequest request : {get("/app-config"), post("/notifications/read")}) {
        const auto result = probe(request);
        ASSERT_TRUE(result.ok()) << result.errorCode();
        EXPECT_EQ(result.value().value, "around");
    }
    EXPECT_EQ(around.heads.size(), 2u);
    EXPECT_EQ(notices.count(), 2);
    EXPECT_EQ(retryLines(), 2);

    // Without a bypass the first failure is classified at once.
    bypass = nullptr;
    // The proxies are alive again here, so only the failure itself is asserted, not its code. What
    // matters is that the notice count stays at 2.
    script({});
    tunnel.calls.clear();
    EXPECT_TRUE(probe(get("/app-config")).failed());
    EXPECT_EQ(notices.count(), 2);
}

TEST_F(ApiClientTest, APostWhoseAnswerWasLostIsSentExactlyOnce) {
    // Both detours lead to a server that would answer, and the service's proxies are live. Each
    // wrong resend would therefore leave a trace in one of the logs checked below.
    storeBackend();
    AnsweringServer elsewhere;
    tunnel.started = through(elsewhere);
    bypass = through(elsewhere);
    // In both cases the backend received the POST but no answer came back, so it may have been
    // carried out. Sending it again could do the work twice, so the call ends as "network"
    // instead.
    for (const auto action : {Rule::Action::actThenDrop, Rule::Action::close}) {
        service->reset();
        tunnel.calls.clear();
        script({acting("backend", "POST", "/v1/notifications/read", action)});
        EXPECT_EQ(probe(post("/notifications/read")).errorCode(), "network");
        const auto sent = logged("backend");
        // Neither resent nor failed over nor carried through a tunnel or around one.
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_TRUE(logged("backend-proxy-1").empty());
        EXPECT_TRUE(elsewhere.heads.empty());
        EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent"}));
    }
    // A GET that lost its answer is read again elsewhere.
    service->reset();
    bypass = nullptr;
    // Without a dead probe the base would count as alive and the GET would end as "network", as in
    // the dead-route test. The bypass is cleared above for the same reason: it would have answered
    // before the fail-over.
    Rule deadProbe = rule("backend", "HEAD", "/");
    deadProbe.status = 521;
    script({acting("backend", "GET", "/v1/app-config", Rule::Action::actThenDrop), deadProbe});
    const auto reread = raw(get("/app-config"));
    EXPECT_TRUE(reread.ok()) << reread.errorCode();
    EXPECT_FALSE(logged("backend-proxy-1").empty());
}

TEST_F(ApiClientTest, ARecentTunnelThatLosesAPostIsStoppedAndThePostNotSentAgain) {
    storeBackend();
    AnsweringServer unused;
    // Must stay unused: a POST lost inside the service tunnel is not to be carried around the VPN
    // tunnel either.
    bypass = through(unused);
    script({answering("backend", "/v1/notifications/read", 200, R"({"value": "ok"})")});

    // Refused: it never reached the service, so the direct path gets it.
    tunnel.recent = deadProxy();
    ASSERT_TRUE(probe(post("/notifications/read")).ok());
    EXPECT_EQ(logged("backend").size(), 1u);
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent", kStopped}));

    // Taken and dropped: the outcome is unknown.
    AnsweringServer dropping;
    dropping.drop = true;
    tunnel.recent = through(dropping);
    tunnel.calls.clear();
    EXPECT_EQ(probe(post("/notifications/read")).errorCode(), "network");
    EXPECT_EQ(dropping.heads.size(), 1u);
    // The log was not cleared, so this 1 is still the POST from the first half; a 2 would mean the
    // lost one was sent again directly.
    EXPECT_EQ(logged("backend").size(), 1u);
    EXPECT_TRUE(unused.heads.empty());
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent", kStopped}));
}

TEST_F(ApiClientTest, CancellingEndsTheCallWithoutNoteOrFailOver) {
    storeBackend();
    Rule hang = rule("backend", "GET", "/v1/app-config");
    hang.action = Rule::Action::hang;
    script({hang});
    core::CancelToken cancel;
    auto task = api.aggregator<Probe>(get("/app-config"), cancel);
    // The coroutine starts running when it is called, before anything awaits it. Waiting for the
    // log entry makes sure the request is under way, so the cancellation hits a call in flight and
    // not one still to be sent.
    ASSERT_TRUE(pumpUntil([] { return !logged("backend").empty(); }, std::chrono::seconds(20)));
    cancel.cancel();
    const auto result = run(std::move(task));
    EXPECT_TRUE(result.cancelled());
    EXPECT_FALSE(failures.peek());
    EXPECT_EQ(logged("backend").size(), 1u);
    EXPECT_TRUE(logged("backend-proxy-1").empty());
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent"}));
}

// Closing ends the calls still waiting, inside the call and as cancelled, whichever session they
// wait on (the client's own or the tunnel's), with no fail-over, note or verdict on the tunnel;
// nothing is sent afterwards.
TEST_F(ApiClientTest, ClosingEndsTheWaitingCallsAtOnceAndSendsNothingMore) {
    storeBackend();
    Rule hang = rule("backend", "GET", "/v1/app-config");
    hang.action = Rule::Action::hang;
    script({hang});
    // Takes the tunnel's connection and never answers.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    // Stores the result once the call ends, so the test can see at which moment that happens. The
    // task is taken by value and thus lives in the coroutine's frame; `into` is a reference and
    // must outlive it.
    const auto keep = [](QCoro::Task<ApiResult<Probe>> call,
                         std::optional<ApiResult<Probe>>& into) -> QCoro::Task<> {
        into = co_await std::move(call);
    };
    std::optional<ApiResult<Probe>> direct;
    std::optional<ApiResult<Probe>> tunnelled;
    auto first = keep(api.aggregator<Probe>(get("/app-config")), direct);
    ASSERT_TRUE(pumpUntil([] { return !logged("backend").empty(); }, std::chrono::seconds(20)));
    // Set only after the first call has reached the backend, so that call waits on the client's
    // own session and the second one on the tunnel's.
    tunnel.recent =
        net::Session::throughProxy(clock, {silent.serverPort(), {}, {}}, net::timeouts::api);
    auto second = keep(api.aggregator<Probe>(get("/balance")), tunnelled);
    ASSERT_TRUE(pumpUntil([&] { return silent.hasPendingConnections(); }));

    api.close();
    // No event loop runs between `close()` and this line, so filled results prove that the calls
    // ended inside `close()` and not some time later.
    ASSERT_TRUE(direct && tunnelled);
    EXPECT_TRUE(direct->cancelled());
    EXPECT_TRUE(tunnelled->cancelled());
    EXPECT_FALSE(failures.peek());
    EXPECT_TRUE(logged("backend-proxy-1").empty());
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent", "recent"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);

    tunnel.recent = nullptr;
    // The backend would answer now, so the cancelled result and the unchanged count of 1 come from
    // the client being closed, not from the earlier hang.
    script({});
    EXPECT_TRUE(probe(get("/app-config")).cancelled());
    EXPECT_EQ(logged("backend").size(), 1u);
}

// Closing also ends the calls that wait on work outside the client: one in the fail-over's probe
// (the probes' own session) and one waiting for the service tunnel's start, which runs on and
// later reaches nobody.
TEST_F(ApiClientTest, ClosingEndsTheCallsWaitingInAProbeOrForTheTunnelsStart) {
    storeBackend();
    Rule deadGet = rule("backend", "GET", "/v1/app-config");
    deadGet.status = 522;
    Rule hangingProbe = rule("backend", "HEAD", std::nullopt);
    hangingProbe.action = Rule::Action::hang;
    // Splits the two calls. The backend's GET is dead and its HEAD hangs, so the first call stays
    // in the probe; both bases of the site are dead, so the second goes on to ask for a tunnel and
    // waits for `start`.
    script({deadGet, hangingProbe, deadEverywhere("site-eu"), deadEverywhere("site-eu-proxy")});
    core::Completion<std::shared_ptr<net::Session>> start;
    tunnel.startEnds = start;
    // A template because the two calls end in different result types.
    const auto keep = []<class R>(QCoro::Task<R> call, std::optional<R>& into) -> QCoro::Task<> {
        into = co_await std::move(call);
    };
    std::optional<ApiResult<Probe>> probing;
    std::optional<ApiResult<net::Response>> starting;
    auto first = keep(api.aggregator<Probe>(get("/app-config")), probing);
    auto second = keep(api.withPaymenterRetry("eu", get("/api/me")), starting);
    ASSERT_TRUE(pumpUntil(
        [&] {
            // Two backend requests are the dead GET and the probe now hanging; the "session" entry
            // shows the second call waiting for the start. Closing earlier could catch either call
            // in another state.
            return logged("backend").size() == 2 &&
                   tunnel.calls == std::vector<std::string>{"recent", "recent", "session"};
        },
        std::chrono::seconds(20)));

    api.close();
    ASSERT_TRUE(probing && starting);
    EXPECT_TRUE(probing->cancelled());
    EXPECT_TRUE(starting->cancelled());
    EXPECT_TRUE(logged("backend-proxy-1").empty());
    EXPECT_EQ(clock.pendingTimers(), 0u);

    start.set(nullptr);
    // The condition never holds, so this simply runs the event loop for 100 ms. A continuation
    // woken by the late start would add to `tunnel.calls` in that time.
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent", "recent", "session"}));
}

// Closing the client ends its own probes only: a page's probe started by someone else runs on
// and later probes answer as the sites do; a call after the close asks the tunnel nothing.
TEST_F(ApiClientTest, ClosingEndsOnlyTheClientsOwnWork) {
    storeBackend();
    Rule hangingPage = rule("site-eu", "HEAD", std::nullopt);
    hangingPage.action = Rule::Action::hang;
    script({hangingPage});
    std::optional<bool> answered;
    // The lambda is a temporary that is gone after this statement while its coroutine is still
    // suspended. Captures would dangle, so everything needed is passed as an argument.
    auto pages = [](EndpointProbes& p, std::optional<bool>& into) -> QCoro::Task<> {
        into = co_await p.siteAnswersForPages("eu");
    }(probes, answered);
    ASSERT_TRUE(pumpUntil([&] { return !logged("site-eu").empty(); }, std::chrono::seconds(20)));

    api.close();
    EXPECT_FALSE(answered.has_value());
    EXPECT_TRUE(probe(get("/app-config")).cancelled());
    EXPECT_TRUE(tunnel.calls.empty());

    script({});
    std::optional<bool> later;
    auto again = [](EndpointProbes& p, std::optional<bool>& into) -> QCoro::Task<> {
        into = co_await p.siteAnswersForPages("eu");
    }(probes, later);
    ASSERT_TRUE(pumpUntil([&] { return later.has_value(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(*later);
}

TEST_F(ApiClientTest, NothingIsSentThatCannotBeSentWhole) {
    storeBackend();
    // Four reasons to refuse a request before it is sent: text that is not valid UTF-8, a JSON
    // body that is not an object, a path with spaces, and two bodies at once. None may reach any
    // role, and since no route failed, no note is left.
    ApiRequest badBody = post("/notifications/read");
    badBody.json = Json{{"text", "\xff\xfe"}};
    ApiRequest notAnObject = post("/notifications/read");
    notAnObject.json = Json::array({1});
    ApiRequest badPath = get(" /app config");
    ApiRequest twoBodies = post("/notifications/read");
    twoBodies.form = std::vector<std::pair<std::string, std::string>>{{"a", "b"}};
    for (const ApiRequest& request : {badBody, notAnObject, badPath, twoBodies}) {
        EXPECT_EQ(probe(request).errorCode(), "invalid_request") << request.path;
    }
    EXPECT_TRUE(service->requests().empty());
    EXPECT_FALSE(failures.peek());
}

TEST_F(ApiClientTest, TheSiteRouteUsesItsBaseAsItIsAndTunnelsToItsPrimary) {
    storeBackend();
    endpoints.setActivePaymenter("eu", base("site-eu-proxy"));
    ApiRequest form;
    form.method = "POST";
    form.path = "/oauth/token";
    form.platform = false;
    form.form = std::vector<std::pair<std::string, std::string>>{{"grant_type", "refresh_token"},
                                                                 {"refresh_token", "a+b=c&d"}};
    // The rule names the path without "/v1": the site route adds no prefix, whereas the backend
    // route does. The 400 comes back as a successful raw answer, so reading "invalid_grant" is up
    // to the caller.
    script({answering("site-eu-proxy", "/oauth/token", 400, R"({"error": "invalid_grant"})")});
    const auto answer = run(api.withPaymenterRetry("eu", form));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value().status, 400);
    const auto sent = logged("site-eu-proxy");
    ASSERT_EQ(sent.size(), 1u);
    // The refresh token holds all three characters that would break a form body, and each is
    // escaped: "+" to %2B, "=" to %3D and "&" to %26.
    EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=a%2Bb%3Dc%26d");
    EXPECT_EQ(headerOf(sent[0], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(headerOf(sent[0], "X-Nimbra-Via"), hostPort("site-eu-proxy"));
    EXPECT_EQ(headerOf(sent[0], "X-Nimbra-Platform"), "<none>");

    // Through a recent tunnel: the site's primary, not the base in use.
    AnsweringServer recent;
    tunnel.recent = through(recent);
    tunnel.calls.clear();
    ASSERT_TRUE(run(api.withPaymenterRetry("eu", form)).ok());
    ASSERT_EQ(recent.heads.size(), 1u);
    EXPECT_TRUE(recent.heads[0].startsWith(
        QByteArray::fromStdString("POST " + base("site-eu") + "/oauth/token ")));
    EXPECT_EQ(tunnel.calls,
              (std::vector<std::string>{"recent", "note: the site is unreachable directly"}));
}

// The backend's redirect to another host must neither hand that host the token nor pass its
// answer (a 401 from anyone would sign the user out) for the backend's.
TEST_F(ApiClientTest, ARedirectToAnotherOriginEndsACallThatCarriesAToken) {
    // A second loopback address makes this a different host and not just another port.
    AnsweringServer elsewhere(QHostAddress(QStringLiteral("127.0.0.2")));
    elsewhere.body = R"({"value": "elsewhere"})";
    AnsweringServer backend;
    backend.status = 302;
    // Extra header lines go out as they stand, so the text brings its own line end.
    backend.headers =
        "Location: " + QByteArray::fromStdString(elsewhere.base()) + "/v1/balance\r\n";
    storeBackend(backend.base());
    ApiRequest request = get("/balance");
    request.token = "tok";
    EXPECT_EQ(probe(request).errorCode(), "insecure_request");
    EXPECT_EQ(backend.heads.size(), 1u);
    EXPECT_TRUE(elsewhere.heads.empty());
    EXPECT_TRUE(logged("backend-proxy-1").empty());
    EXPECT_FALSE(failures.peek());
}

// An answer came, so it is no dead route: no other base is asked for the same bytes.
TEST_F(ApiClientTest, AnAnswerPastItsCapIsABadResponseAndTriesNoOtherRoute) {
    storeBackend();
    // Well-formed JSON, so size is the one ground for refusing it. The text alone fills the cap
    // and the 13 characters around it push the body over.
    const std::string big = R"({"value": ")" + std::string(net::bodyCaps::json, 'x') + R"("})";
    script({answering("backend", "/v1/balance", 200, big)});
    EXPECT_EQ(probe(get("/balance")).errorCode(), "bad_response");
    EXPECT_TRUE(logged("backend-proxy-1").empty());
    EXPECT_EQ(tunnel.calls, (std::vector<std::string>{"recent"}));
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("api: the answer of 127.0.0.1 was refused: a body of more than " +
                                std::to_string(net::bodyCaps::json) + " bytes"),
              std::string::npos);
}

TEST_F(ApiClientTest, TheRawBackendRouteHandsOnEveryAnswerThatIsNotDead) {
    // The fixture's default addresses are used here. The same 404 through `probe` would be an
    // error; on this route its status and body arrive untouched.
    script({answering("backend", "/v1/sites", 404, "missing")});
    const auto answer = raw(get("/sites"));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value().status, 404);
    EXPECT_EQ(answer.value().body, "missing");
}

TEST_F(ApiClientTest, TheFirstWellFormedAddressWinsTheRaceAndTheRestAreAborted) {
    Rule hang = rule("echo-3", std::nullopt, std::nullopt);
    hang.action = Rule::Action::hang;
    // The delay lets the malformed answer of the first role come in ahead of the good one, so the
    // race must go on past an answer it cannot use. The line feed at the end is trimmed from the
    // result.
    Rule slow = answering("echo-2", "/", 200, "2001:db8::7\n");
    slow.delayMs = 100;
    script({answering("echo-1", "/", 200, "<html>not an address</html>"), slow, hang});
    // The hanging one never times out on the manual clock: returning at all means it was
    // aborted (it may not even have connected yet) and awaited.
    EXPECT_EQ(run(api.externalIP()), "2001:db8::7");
    EXPECT_EQ(logged("echo-1").size(), 1u);
    EXPECT_LE(logged("echo-3").size(), 1u);

    // Three ways to be no answer: a good address under a failing status, an empty body, and an
    // address with a zone suffix. With no candidate left the result is empty.
    script({answering("echo-1", "/", 500, "198.51.100.1"), answering("echo-2", "/", 200, ""),
            answering("echo-3", "/", 200, "198.51.100.1%eth0")});
    EXPECT_EQ(run(api.externalIP()), std::nullopt);
}

TEST_F(ApiClientTest, TracePagesGiveTheAddressAndACountryOfTwoLetters) {
    // The first page has no "ip" line, so the address comes from the second. Its first "loc" is
    // empty and decides for that page; the later "loc=DE" is not picked up, which leaves NL.
    script({answering("trace-1", "/cdn-cgi/trace", 200, "h=x\nloc=\nloc=DE\n"),
            answering("trace-2", "/cdn-cgi/trace", 200, "ip= 203.0.113.9 \nloc=NL\n")});
    EXPECT_EQ(run(api.externalIPNoDNS()), "203.0.113.9");
    EXPECT_EQ(run(api.exitCountryCode()), "NL");

    // "XX" has two letters yet does not count as a country, and the other page fails by its
    // status, so no country is left although the address from the first page still holds.
    script({answering("trace-1", "/cdn-cgi/trace", 200, "ip=203.0.113.1\nloc=XX\n"),
            answering("trace-2", "/cdn-cgi/trace", 500, "loc=DE\n")});
    EXPECT_EQ(run(api.externalIPNoDNS()), "203.0.113.1");
    EXPECT_EQ(run(api.exitCountryCode()), std::nullopt);
}

TEST(ApiClientTexts, EchoAnswersTraceFieldsOsReleaseAndPathSegments) {
    // Surrounding white space is trimmed and the letter case is kept. The row of 46 digits is one
    // character longer than the longest text form of an IPv6 address, which is 45.
    const std::pair<const char*, std::optional<std::string>> echoes[] = {
        {"198.51.100.7\n", "198.51.100.7"},
        {" 2001:DB8::1 ", "2001:DB8::1"},
        {"fe80::1%eth0", std::nullopt},
        {"", std::nullopt},
        {"1111111111111111111111111111111111111111111111", std::nullopt},  // 46
        {"\xff", std::nullopt},
    };
    for (const auto& [body, expected] : echoes) {
        EXPECT_EQ(Api::acceptEchoAnswer(body), expected) << body;
    }
    EXPECT_EQ(Api::traceField("a=1\n\nip=\t1.2.3.4 \n", "ip"), "1.2.3.4");
    // The name must start the line, so "xip" does not pass for "ip".
    EXPECT_EQ(Api::traceField("xip=1\n", "ip"), std::nullopt);

    // Built from NAME and VERSION_ID, which leaves out the code name that PRETTY_NAME carries.
    // Without a VERSION_ID the name stands alone, and an empty file gives "Linux".
    EXPECT_EQ(Api::osVersionFrom("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                 "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"),
              "Debian GNU/Linux 12");
    EXPECT_EQ(Api::osVersionFrom("PRETTY_NAME=\"Arch Linux\"\nNAME=\"Arch Linux\"\n"),
              "Arch Linux");
    EXPECT_EQ(Api::osVersionFrom(""), "Linux");

    // Each character that would end or split the segment is escaped, and so is "%" itself, or an
    // existing "%e" could be taken for an escape.
    EXPECT_EQ(Api::pathSegment("a/b?c#d%e f"), "a%2Fb%3Fc%23d%25e%20f");
    EXPECT_EQ(Api::pathSegment("dev-1.x"), "dev-1.x");
    // Dots are legal characters, so escaping would let these through, but a URL parser treats "."
    // and ".." as steps in the path and the request would reach another resource. An empty segment
    // names nothing and is refused too.
    EXPECT_EQ(Api::pathSegment(".."), std::nullopt);
    EXPECT_EQ(Api::pathSegment("."), std::nullopt);
    EXPECT_EQ(Api::pathSegment(""), std::nullopt);
}

}  // namespace
}  // namespace nimbra::data
