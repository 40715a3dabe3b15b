/*
 * Drives a Session through real HTTP exchanges on loopback and checks both the Result it returns
 * and what the far side received. Most tests build a Request, let run() turn the event loop until
 * the coroutine ends, and then compare the result with a server's log, so a request that should
 * have stayed at home shows up as an unexpected entry. The answers come from the fixture's service
 * with its rules, from a ScriptedServer that picks an answer by request target, or from the small
 * proxy defined here. Time-out tests work the other way round: they wait until a server holds the
 * request and then move the manual clock, since virtual time stands still until a test advances
 * it.
 */
#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include "App/Data/Net/Session.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/net/LoopbackServers.hpp"

namespace nimbra::net {
namespace {

using namespace std::chrono_literals;
using devservice::Rule;
using test::pumpUntil;
using test::ScriptedServer;

// A port on 127.0.0.1 that nothing listens on.
int closedPort() {
    // Port 0 lets the system pick a free port. The server is destroyed on return, so the number
    // stays known while its listener is gone.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A minimal HTTP proxy on loopback: answers 407 until the request carries the expected
// credentials, then 200 "via proxy" itself; records every request head it got.
class FakeProxy {
public:
    // The credentials come as plain "user:password" text; serve() encodes them when it compares.
    // The lambdas keep this, so the proxy must stay where it was constructed.
    explicit FakeProxy(QByteArray basicCredentials) : credentials_(std::move(basicCredentials)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            // One signal may stand for several waiting connections, so the queue is drained until
            // it yields null.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // Counted on accept, before a byte is read, so a count of 0 shows that no
                // connection was even opened.
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { serve(socket); });
            }
        });
    }
    int port() const { return server_.serverPort(); }

    int connections = 0;
    // Request heads in order of arrival, without the blank line that ends them. An attempt
    // answered with 407 is recorded like one that succeeded.
    std::vector<QByteArray> heads;
    QTcpSocket* held = nullptr;

private:
    void serve(QTcpSocket* socket) {
        // A head may arrive in several pieces, so the bytes are gathered per socket until its
        // blank line is there.
        buffers_[socket] += socket->readAll();
        QByteArray& buffer = buffers_[socket];
        // Cuts complete heads off the front of the buffer and leaves a partial one for the next
        // read. For "GET / HTTP/1.1" and its blank line, end is 14 and 18 bytes are removed.
        // Content-Length is not looked at, so this suits requests without a body.
        for (qsizetype end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            heads.push_back(head);
            // The match is on exact bytes, the case of the header name included.
            if (head.contains("Proxy-Authorization: Basic " + credentials_.toBase64())) {
                // "via proxy" is 9 bytes long. Content-Length must change with the text, or the
                // client would wait for more or cut the body short.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy");
            } else {
                // The empty body has an explicit length, so the connection can stay open and the
                // client can repeat the request on it with credentials.
                socket->write(
                    "HTTP/1.1 407 Proxy Authentication Required\r\n"
                    "Proxy-Authenticate: Basic realm=\"bypass\"\r\nContent-Length: 0\r\n\r\n");
            }
        }
    }

    QByteArray credentials_;
    QTcpServer server_;
    // One buffer per connection, so that pieces from parallel connections do not mix.
    std::map<QTcpSocket*, QByteArray> buffers_;
};

// The reason phrase is the same for each status because clients go by the number. The location is
// passed on as given, so it may be a path or a full URL.
QByteArray redirect(int status, const QByteArray& location) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
}

// The length is taken from the body itself, so the client knows where the answer ends without the
// connection closing.
QByteArray ok(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

// Requests and rules spelled out field by field: designated initialisers that leave members out
// are warned about.
Request get(QUrl target) {
    // The method stays at the Request's default, which the proxy and redirect tests see on the
    // wire as GET.
    Request request;
    request.url = std::move(target);
    return request;
}

Request withMethod(QByteArray method, Request request) {
    // Takes the request by value and hands it back, so that it can wrap get() in one expression.
    request.method = std::move(method);
    return request;
}

// The rule is for the "backend" role; a test that needs another role overwrites the field
// afterwards.
Rule actionRule(Rule::Action action) {
    Rule rule;
    rule.role = "backend";
    rule.action = action;
    return rule;
}

// Method, path and body stay at their defaults, and a test narrows or fills them as it needs.
Rule statusRule(int status) {
    Rule rule;
    rule.role = "backend";
    rule.status = status;
    return rule;
}

// Gives each test its own clock and direct session, while the service is reached through a static
// pointer, which is why the helpers around it can be static.
class SessionTest : public test::LocalServiceTest {
protected:
    static QUrl url(std::string_view role, const char* path = "/") {
        return QUrl(QString::fromStdString(service->roleBase(role)) + QLatin1String(path));
    }
    // The tests that loop over cases call this once per case and rely on the new rules deciding
    // the next answer.
    static void script(std::vector<Rule> rules) { service->setRules(std::move(rules), false); }
    static std::size_t logged(std::string_view role) { return service->requests(role).size(); }

    // Blocks by running the event loop until the exchange has ended. Nothing in here moves the
    // manual clock, so it suits exchanges that end by themselves; one that must time out goes
    // through startHeld().
    static Result run(const std::shared_ptr<Session>& session, Request request,
                      core::CancelToken cancel = {}) {
        return QCoro::waitFor(session->send(std::move(request), cancel));
    }

    // Starts the request on virtual time and returns once the service has it in its log.
    QCoro::Task<Result> startHeld(Request request, std::string_view role,
                                  core::CancelToken cancel = {}) {
        // The wait ends as soon as the role has any request in its log, so this must be the role's
        // first request in the test. A failed wait is an EXPECT because ASSERT can't be used in a
        // function that returns a value.
        auto task = session->send(std::move(request), cancel);
        EXPECT_TRUE(pumpUntil([&] { return logged(role) > 0; }));
        return task;
    }

    // Declared before the session that is given it, so it is also destroyed after it.
    core::ManualClock clock;
    std::shared_ptr<Session> session = Session::direct(clock, timeouts::api);
};

TEST_F(SessionTest, GetHeadAndPostRoundTrip) {
    // No rule has been scripted yet, so this is the service's answer when left to itself.
    Result fetched = run(session, get(url("backend")));
    ASSERT_TRUE(fetched) << fetched.error().describe().toStdString();
    EXPECT_EQ(fetched.response().status, 200);
    EXPECT_FALSE(fetched.response().body.isEmpty());
    EXPECT_EQ(fetched.response().url, url("backend"));

    Result head = run(session, withMethod("HEAD", get(url("backend"))));
    ASSERT_TRUE(head);
    EXPECT_EQ(head.response().status, 200);
    EXPECT_TRUE(head.response().body.isEmpty());

    // Bound to one method and one path, so the 201 below also shows that both arrived as they were
    // set.
    Rule made = statusRule(201);
    made.method = "POST";
    made.path = "/v1/things";
    made.body = "made";
    made.contentType = "application/json";
    script({made});
    Request posting = withMethod("POST", get(url("backend", "/v1/things")));
    posting.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {"X-Nimbra-Site", "eu"}};
    posting.body = QByteArray(R"({"a":1})");
    Result post = run(session, posting);
    ASSERT_TRUE(post);
    EXPECT_EQ(post.response().status, 201);
    EXPECT_EQ(post.response().body, "made");
    EXPECT_EQ(post.response().header("content-type"), QByteArray("application/json"));

    const auto requests = service->requests("backend");
    // The log is in order of arrival: GET at 0, HEAD at 1, POST at 2. The ASSERT guards the index
    // used below.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].body, R"({"a":1})");
    const auto& headers = requests[2].headers;
    // Names are compared exactly, so the header has to arrive spelled the way the request gave it.
    EXPECT_NE(std::find(headers.begin(), headers.end(),
                        std::pair<std::string, std::string>{"X-Nimbra-Site", "eu"}),
              headers.end());
    // No cookie is ever kept or sent.
    for (const auto& request : requests) {
        for (const auto& [name, value] : request.headers) EXPECT_NE(name, "Cookie");
    }
}

// Qt resends a request on its own when a kept-alive connection drops before the answer; only
// what may be repeated is.
TEST_F(SessionTest, AConnectionLostAfterTheServiceTookAPostOrDeleteIsNotResent) {
    for (const char* method : {"POST", "DELETE"}) {
        // Empties the log, so that the count at the end of the loop holds for the second method as
        // well.
        service->reset();
        // Warm a kept-alive connection first, the case in which Qt resends.
        ASSERT_TRUE(run(session, get(url("backend"))));
        Rule drop = actionRule(Rule::Action::actThenDrop);
        // Limits the drop to the method under test.
        drop.method = method;
        script({drop});
        Request request = withMethod(method, get(url("backend", "/v1/things")));
        // The string_view makes this a comparison of text; two const char pointers would be
        // compared by address.
        if (std::string_view(method) == "POST") request.body = QByteArray(R"({"a":1})");
        Result result = run(session, request);
        ASSERT_FALSE(result) << method;
        EXPECT_EQ(result.error().code, ErrorCode::networkConnectionLost) << method;
        // The connection ended without an answer, so the client cannot tell whether the service
        // acted. Here it did, which is why a silent resend would do the work twice.
        EXPECT_EQ(result.error().reachedServer, Reached::unknown) << method;
        // The warming GET and one POST or DELETE make 2; a resend would make it 3.
        EXPECT_EQ(service->requests("backend").size(), 2u) << method;
    }
}

TEST_F(SessionTest, ErrorStatusesAreAnswersNotErrors) {
    for (int status : {404, 500, 521}) {
        script({statusRule(status)});
        Result result = run(session, get(url("backend")));
        // A Result is true once a complete HTTP answer has come, whatever its status, so callers
        // have to look at the status themselves.
        ASSERT_TRUE(result) << status;
        EXPECT_EQ(result.response().status, status);
    }
}

TEST_F(SessionTest, ABodyPastTheRequestsLimitIsAnErrorNotAResponse) {
    constexpr qint64 limit = 64 * 1024;
    // The limit is inclusive: 65536 bytes are kept and 65537 are refused. The 4 MiB case goes far
    // past it, where the body can't arrive in one small read.
    const struct {
        qint64 size;
        bool kept;
    } cases[] = {{limit, true}, {limit + 1, false}, {4 * 1024 * 1024, false}};
    for (const auto& c : cases) {
        Rule big = statusRule(200);
        big.body = std::string(static_cast<std::size_t>(c.size), 'x');
        script({big});
        Request request = get(url("backend", "/big"));
        request.maxBodyBytes = limit;
        Result result = run(session, request);
        // Stops the test on a mismatch, because the branches below read response() or error()
        // according to which of them should exist.
        ASSERT_EQ(result.ok(), c.kept) << c.size;
        if (c.kept) {
            EXPECT_EQ(result.response().body.size(), c.size);
        } else {
            EXPECT_EQ(result.error().code, ErrorCode::dataLengthExceedsMaximum);
            // The text names the limit, 64 * 1024 = 65536, and not the size of the body, so it is
            // the same for both refused cases.
            EXPECT_EQ(result.error().detail, QStringLiteral("a body of more than 65536 bytes"));
        }
    }
}

TEST_F(SessionTest, SilenceRunsOutTheIdleTimeOut) {
    script({actionRule(Rule::Action::hang)});
    auto task = startHeld(get(url("backend")), "backend");
    // One second short of the 15 s idle limit, so the request has to be still waiting.
    clock.advance(14s);
    EXPECT_FALSE(task.isReady());
    // Qt may report the request as sent only now, which counts as activity and starts the
    // silence anew; it runs out 15 s after the last activity either way.
    for (int second = 0; second < 16 && !task.isReady(); ++second) {
        clock.advance(1s);
        core::ManualClock::settle();
    }
    ASSERT_TRUE(task.isReady());
    Result result = QCoro::waitFor(task);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::timedOut);
    EXPECT_EQ(result.error().detail, "idle time-out");
    // The request left; whether the service acted on it is not known.
    EXPECT_EQ(result.error().reachedServer, Reached::unknown);
}

TEST_F(SessionTest, TheTotalTimeOutEndsAnExchangeBeforeItsIdleOne) {
    script({actionRule(Rule::Action::hang)});
    Request request = get(url("backend"));
    // The total of 5 s lies below both the 20 s asked for here and the session's own 15 s idle
    // limit, so the detail text has to name the total one.
    request.idleTimeout = 20s;
    request.totalTimeout = 5s;
    auto task = startHeld(request, "backend");
    clock.advance(5s);
    Result result = QCoro::waitFor(task);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::timedOut);
    EXPECT_EQ(result.error().detail, "total time-out");
}

TEST_F(SessionTest, ARequestCanOnlyNarrowItsSessionsTimeOuts) {
    // The smaller value wins: 60 s asked against 1000 ms leaves 1000 ms. With nullopt there is
    // nothing to compare, and the session's 1500 ms stays.
    const Timeouts narrowed = timeouts::probe.narrowedBy(60s, std::nullopt);
    EXPECT_EQ(narrowed.idle, 1000ms);
    EXPECT_EQ(narrowed.total, 1500ms);
    EXPECT_EQ(timeouts::api.narrowedBy(5s, 6s).idle, 5s);
}

TEST_F(SessionTest, CancellingAbortsTheExchangeAtOnce) {
    script({actionRule(Rule::Action::hang)});
    core::CancelToken cancel;
    auto task = startHeld(get(url("backend")), "backend", cancel);
    cancel.cancel();
    // No time passes on the clock: only the token can end it.
    Result result = QCoro::waitFor(task);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::cancelled);
    // An ended exchange must take its timers with it; one left behind could still fire for a
    // request that is over.
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // A token cancelled before the send must stop the request from leaving. It goes to a role not
    // used so far in this test, so that a log of 0 is meaningful.
    core::CancelToken already;
    already.cancel();
    Result early = run(session, get(url("backend-proxy-1")), already);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code, ErrorCode::cancelled);
    EXPECT_EQ(early.error().reachedServer, Reached::no);
    EXPECT_EQ(logged("backend-proxy-1"), 0u);
}

// For an owner that goes right after: a token's exchanges end inside the call, as cancelled;
// another token's goes on.
TEST_F(SessionTest, AbortingATokensExchangesEndsThemInsideTheCall) {
    // Both roles hang, so neither exchange can end by an answer and only the tokens decide.
    Rule other = actionRule(Rule::Action::hang);
    other.role = "backend-proxy-1";
    script({actionRule(Rule::Action::hang), other});
    // Awaits an exchange and stores its result, which lets the test see whether it has ended
    // without waiting for it. The optional is taken by reference and has to outlive the task,
    // hence the declarations of ended and going ahead of the tasks.
    const auto keep = [](QCoro::Task<Result> exchange,
                         std::optional<Result>& into) -> QCoro::Task<> {
        into = co_await std::move(exchange);
    };
    core::CancelToken mine;
    core::CancelToken theirs;
    std::optional<Result> ended;
    std::optional<Result> going;
    auto first = keep(startHeld(get(url("backend")), "backend", mine), ended);
    auto second = keep(startHeld(get(url("backend-proxy-1")), "backend-proxy-1", theirs), going);

    session->abort(mine);
    // No event loop runs between abort() and this check, so the result must have been stored
    // before abort() returned.
    ASSERT_TRUE(ended);
    ASSERT_FALSE(*ended);
    EXPECT_EQ(ended->error().code, ErrorCode::cancelled);
    EXPECT_FALSE(going);

    theirs.cancel();
    // Cancelling a token, unlike abort(), is allowed to take effect later, so the event loop is
    // turned until the result is there.
    ASSERT_TRUE(pumpUntil([&] { return going.has_value(); }));
    EXPECT_EQ(going->error().code, ErrorCode::cancelled);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(SessionTest, TransportFailuresMapToTheirCodes) {
    struct Case {
        const char* name;
        // Empty for the refused port, where the service is not asked and no rule is needed.
        std::optional<Rule::Action> action;
        QUrl target;
        ErrorCode code;
        // The values that are accepted. A connection that drops after the request was sent may be
        // reported as unknown or as yes, so those cases list both.
        std::vector<Reached> reached;
    };
    const QUrl refused(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
    const std::vector<Case> cases = {
        {"refused port", std::nullopt, refused, ErrorCode::cannotConnectToHost, {Reached::no}},
        {"act then drop",
         Rule::Action::actThenDrop,
         url("backend"),
         ErrorCode::networkConnectionLost,
         {Reached::unknown, Reached::yes}},
        {"close unhandled",
         Rule::Action::close,
         url("backend"),
         ErrorCode::networkConnectionLost,
         {Reached::unknown, Reached::yes}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.action) script({actionRule(*c.action)});
        Result result = run(session, get(c.target));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code) << result.error().detail.toStdString();
        EXPECT_NE(std::find(c.reached.begin(), c.reached.end(), result.error().reachedServer),
                  c.reached.end());
    }
}

TEST_F(SessionTest, TlsToAPlainPortFailsBeforeTheRequestLeaves) {
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    QUrl target = url("backend");
    // Same host and port, but the client now opens with a TLS handshake, which a plain HTTP server
    // can't answer. The failure comes before the request is written, so it counts as not reached.
    target.setScheme(QStringLiteral("https"));
    Result result = run(session, get(target));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::secureConnectionFailed);
    EXPECT_EQ(result.error().reachedServer, Reached::no);
    EXPECT_EQ(logged("backend"), 0u);
}

TEST_F(SessionTest, CredentialsGoOnlyToHttpsOrLoopback) {
    // Plain http is accepted for loopback alone, whether given as an IPv4 address, an IPv6 address
    // or localhost. An ftp URL is refused even on loopback, so the scheme counts as well as the
    // host.
    EXPECT_TRUE(mayCarryCredentials(QUrl("https://api.example.net/v1")));
    EXPECT_TRUE(mayCarryCredentials(QUrl("http://127.0.0.1:8080/")));
    EXPECT_TRUE(mayCarryCredentials(QUrl("http://[::1]:8080/")));
    EXPECT_TRUE(mayCarryCredentials(QUrl("http://localhost/")));
    EXPECT_FALSE(mayCarryCredentials(QUrl("http://api.example.net/")));
    EXPECT_FALSE(mayCarryCredentials(QUrl("http://192.0.2.1/")));
    EXPECT_FALSE(mayCarryCredentials(QUrl("ftp://127.0.0.1/")));

    // Through a proxy on loopback, so a request that left at all would show there.
    FakeProxy proxy("user:secret");
    auto proxied = Session::throughProxy(clock, {proxy.port(), "user", "secret"}, timeouts::api);
    Request remote = get(QUrl("http://api.example.net/v1/profile"));
    remote.headers = {{"Authorization", "Bearer token"}};
    Result refused = run(proxied, remote);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::insecureRequestRefused);
    EXPECT_EQ(refused.error().reachedServer, Reached::no);
    // Stricter than looking at the recorded heads: the session must not even have connected.
    EXPECT_EQ(proxy.connections, 0);

    // The same header over plain http is let through when the target is loopback.
    Request local = get(url("backend"));
    local.headers = {{"Authorization", "Bearer token"}};
    Result loopback = run(session, local);
    EXPECT_TRUE(loopback);
}

TEST_F(SessionTest, AProxiedSessionGoesThroughItsProxyWithTheCredentials) {
    FakeProxy proxy("user:secret");
    auto proxied = Session::throughProxy(clock, {proxy.port(), "user", "secret"}, timeouts::api);
    Result result = run(proxied, get(url("backend")));
    ASSERT_TRUE(result) << result.error().describe().toStdString();
    EXPECT_EQ(result.response().body, "via proxy");
    ASSERT_FALSE(proxy.heads.empty());
    // A request to a proxy carries the full URL in its first line instead of the path. The last
    // head is taken because an attempt without credentials may come before it.
    EXPECT_TRUE(proxy.heads.back().startsWith("GET " + url("backend").toEncoded() + " HTTP/1.1"));
    // The proxy answers by itself and forwards nothing, so an entry here would mean that the
    // session went around it.
    EXPECT_EQ(logged("backend"), 0u);
}

TEST_F(SessionTest, AProxiedSessionWhoseProxyIsGoneNeverGoesDirect) {
    // The backend itself is up, so falling back to a direct connection would succeed and show in
    // its log.
    auto proxied = Session::throughProxy(clock, {closedPort(), "user", "secret"}, timeouts::api);
    Result result = run(proxied, get(url("backend")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::cannotConnectToHost);
    EXPECT_EQ(result.error().reachedServer, Reached::no);
    EXPECT_EQ(logged("backend"), 0u);
}

TEST_F(SessionTest, AProxyThatRefusesTheCredentialsFailsTheRequest) {
    FakeProxy proxy("user:right");
    auto proxied = Session::throughProxy(clock, {proxy.port(), "user", "wrong"}, timeouts::api);
    Result result = run(proxied, get(url("backend")));
    ASSERT_FALSE(result);
    // The proxy answers 407 again to the wrong password, and the session must end with an error
    // and not go on trying.
    EXPECT_EQ(result.error().code, ErrorCode::userAuthenticationRequired);
    EXPECT_EQ(logged("backend"), 0u);
}

TEST_F(SessionTest, RedirectChainsAreFollowedToTheFinalAnswer) {
    // "/hop/N" sends on to "/hop/N+1" with the status of its place; "/hop/4" answers.
    const int statuses[] = {301, 302, 307, 308};
    ScriptedServer server([&](const QByteArray& target) {
        // mid(5) drops "/hop/", leaving the number. For "/hop/2" that is 2, so the answer is a 307
        // to "/hop/3".
        const int hop = target.mid(5).toInt();
        if (hop == 4) return ok("arrived");
        return redirect(statuses[hop], "/hop/" + QByteArray::number(hop + 1));
    });
    Result result = run(session, get(QUrl(server.base() + "/hop/0")));
    ASSERT_TRUE(result) << result.error().describe().toStdString();
    EXPECT_EQ(result.response().status, 200);
    EXPECT_EQ(result.response().body, "arrived");
    EXPECT_EQ(result.response().url, QUrl(server.base() + "/hop/4"));
    // Hops 0 to 4, asked once each.
    EXPECT_EQ(server.heads.size(), 5u);

    // A POST becomes a GET without its body after 303, 301 or 302. (307 and 308 keep the method
    // and body, but Qt then rewinds the body, which a POST's read-once body refuses.)
    for (const int status : {303, 301, 302}) {
        SCOPED_TRACE(status);
        ScriptedServer posted([status](const QByteArray& target) {
            return target == "/form" ? redirect(status, "/done") : ok("done");
        });
        Request post = withMethod("POST", get(QUrl(posted.base() + "/form")));
        post.headers = {{"Content-Type", "application/json"}};
        post.body = QByteArray(R"({"a":1})");
        Result answered = run(session, post);
        ASSERT_TRUE(answered) << answered.error().describe().toStdString();
        EXPECT_EQ(answered.response().body, "done");
        ASSERT_EQ(posted.heads.size(), 2u);
        EXPECT_TRUE(posted.heads[1].startsWith("GET /done "));
        // The body {"a":1} is 7 bytes long, so this header would show that the POST's body length
        // went along to the GET.
        EXPECT_FALSE(posted.heads[1].contains("Content-Length: 7"));
    }
}

TEST_F(SessionTest, ARequestThatDoesNotFollowRedirectsGetsTheRedirectAsItsAnswer) {
    ScriptedServer server([](const QByteArray& target) {
        return target == "/start" ? redirect(302, "/next?code=c") : ok("followed");
    });
    Request request = get(QUrl(server.base() + "/start"));
    request.followRedirects = false;
    Result result = run(session, request);
    ASSERT_TRUE(result) << result.error().describe().toStdString();
    EXPECT_EQ(result.response().status, 302);
    // The location is handed over as the server sent it, not resolved against the request's URL.
    EXPECT_EQ(result.response().header("Location"), "/next?code=c");
    EXPECT_EQ(result.response().url, QUrl(server.base() + "/start"));
    EXPECT_EQ(server.heads.size(), 1u);
}

TEST_F(SessionTest, TheTotalTimeOutSpansEveryHop) {
    // The server gives no answer of its own. The test takes the held socket and writes to it by
    // hand, and so decides at which clock time each hop ends.
    ScriptedServer server([](const QByteArray&) { return QByteArray(); });
    // Idle and total are both 60 s, so only an exchange with more than one hop can tell them
    // apart.
    auto patient = Session::direct(clock, Timeouts{60s, 60s});
    auto task = patient->send(get(QUrl(server.base() + "/first")));
    ASSERT_TRUE(pumpUntil([&] { return server.held != nullptr; }));
    clock.advance(40s);
    // Puts null back, so that the next wait is for the second request and not satisfied by the
    // first.
    QTcpSocket* first = std::exchange(server.held, nullptr);
    first->write(redirect(302, "/second"));
    ASSERT_TRUE(pumpUntil([&] { return server.held != nullptr; }));
    // 40 + 19 = 59 s in total, so the exchange is still alive. One second more reaches 60, while
    // the second hop has been silent for only 20 s, so the idle limit can't be what ends it.
    clock.advance(19s);
    EXPECT_FALSE(task.isReady());
    clock.advance(1s);
    Result result = QCoro::waitFor(task);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::timedOut);
    EXPECT_EQ(result.error().detail, "total time-out");
    // The first hop was answered, which stays true although the second one was not.
    EXPECT_EQ(result.error().reachedServer, Reached::yes);
}

TEST_F(SessionTest, AnEndlessRedirectLoopEndsAsTooManyRedirects) {
    ScriptedServer server([](const QByteArray& target) { return redirect(302, target); });
    Result result = run(session, get(QUrl(server.base() + "/again")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::httpTooManyRedirects);
    EXPECT_EQ(result.error().reachedServer, Reached::yes);
    // The first request and at most 50 followed redirects.
    EXPECT_LE(server.heads.size(), 51u);
}

TEST_F(SessionTest, ARedirectThatWouldBreakTheCredentialRuleIsNotFollowed) {
    // The server is the session's proxy, so a followed redirect would show there instead of
    // leaving the machine.
    ScriptedServer proxy([](const QByteArray& target) {
        if (target.contains("/start")) return redirect(302, "http://api.example.net/next");
        if (target.contains("/ftp")) return redirect(302, "ftp://127.0.0.1/file");
        return ok("followed");
    });
    auto proxied = Session::throughProxy(clock, {proxy.port(), {}, {}}, timeouts::api);
    // Nothing has to listen on port 1, since the proxy answers in its place. The address is
    // loopback so that the first hop may carry the token.
    Request withToken = get(QUrl("http://127.0.0.1:1/start"));
    withToken.headers = {{"Authorization", "Bearer token"}};
    Result refused = run(proxied, withToken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::insecureRequestRefused);
    EXPECT_EQ(refused.error().reachedServer, Reached::yes);
    // The request for /start and nothing after it.
    EXPECT_EQ(proxy.heads.size(), 1u);

    Result odd = run(proxied, get(QUrl("http://127.0.0.1:1/ftp")));
    ASSERT_FALSE(odd);
    // This request has no credentials, so it is the scheme of the redirect that is refused.
    EXPECT_EQ(odd.error().code, ErrorCode::unsupportedURL);
    EXPECT_EQ(proxy.heads.size(), 2u);

    // Without a token the same redirect is followed.
    Result followed = run(proxied, get(QUrl("http://127.0.0.1:1/start")));
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed.response().body, "followed");
    // One head from the refused request, one from the ftp one and two from this one make 4, so the
    // followed hop is at index 3.
    ASSERT_EQ(proxy.heads.size(), 4u);
    EXPECT_TRUE(proxy.heads[3].startsWith("GET http://api.example.net/next "));
}

// Credentials are for the origin asked: a redirect elsewhere ends the request before anything
// goes there, whichever credential it carries; within the origin it is followed with them.
TEST_F(SessionTest, ARequestWithCredentialsFollowsRedirectsOnlyWithinItsOrigin) {
    ScriptedServer otherHost([](const QByteArray&) { return ok("other host"); },
                             QHostAddress(QStringLiteral("127.0.0.2")));
    ScriptedServer otherPort([](const QByteArray&) { return ok("other port"); });
    // Read by the origin's handler through a reference, so it has to be set before each request is
    // sent.
    QByteArray location;
    ScriptedServer origin([&](const QByteArray& target) {
        return target == "/start" ? redirect(302, location) : ok("same origin");
    });
    const struct {
        const char* name;
        QByteArray location;
        // The heads of the server the redirect points to, or null where there is no second server
        // to look at.
        const std::vector<QByteArray>* elsewhere;
    } targets[] = {
        {"another host", otherHost.base() + "/next", &otherHost.heads},
        {"another port", otherPort.base() + "/next", &otherPort.heads},
        // Nothing speaks TLS there: a hop that left would fail its handshake instead.
        {"another scheme", origin.base("https") + "/next", nullptr},
    };
    const Header credentials[] = {
        {"Authorization", "Bearer token"}, {"Cookie", "session=1"}, {"Proxy-Authorization", "x"}};
    for (const auto& target : targets) {
        for (const Header& credential : credentials) {
            SCOPED_TRACE(std::string(target.name) + " " + credential.first.toStdString());
            location = target.location;
            // The origin serves all the combinations, so its log is emptied to make the count
            // below belong to this one.
            origin.heads.clear();
            Request request = get(QUrl(origin.base() + "/start"));
            request.headers = {credential};
            Result result = run(session, request);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, ErrorCode::insecureRequestRefused);
            EXPECT_EQ(result.error().reachedServer, Reached::yes);
            EXPECT_EQ(origin.heads.size(), 1u);
            if (target.elsewhere) {
                EXPECT_TRUE(target.elsewhere->empty());
            }
        }
    }

    // Without credentials the other host is asked; with them, the same origin keeps them.
    location = otherHost.base() + "/next";
    Result plain = run(session, get(QUrl(origin.base() + "/start")));
    ASSERT_TRUE(plain) << plain.error().describe().toStdString();
    EXPECT_EQ(plain.response().body, "other host");
    location = "/next";
    Request withToken = get(QUrl(origin.base() + "/start"));
    withToken.headers = {{"Authorization", "Bearer token"}};
    Result kept = run(session, withToken);
    ASSERT_TRUE(kept) << kept.error().describe().toStdString();
    EXPECT_EQ(kept.response().body, "same origin");
    EXPECT_TRUE(origin.heads.back().contains("Authorization: Bearer token"));
}

TEST_F(SessionTest, OriginsCompareSchemeHostAndPort) {
    // The host is compared without regard to case, a missing port means the scheme's default (443
    // for https, 80 for http), and path and query don't count. The http and https pair names port
    // 443 on both sides, so it differs by scheme alone. The last pair shows that a host which
    // merely begins with the other one is not the same.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://api.example.net/v1", "https://API.example.net:443/other?x", true},
        {"http://127.0.0.1/", "http://127.0.0.1:80/", true},
        {"http://127.0.0.1:8080/", "http://127.0.0.2:8080/", false},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
        {"http://127.0.0.1:443/", "https://127.0.0.1:443/", false},
        {"https://api.example.net/", "https://api.example.net.evil/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameOrigin(QUrl(c.a), QUrl(c.b)), c.same) << c.a << " " << c.b;
    }
}

TEST_F(SessionTest, AHeaderThatWouldEndItsLineEarlyIsRefusedBeforeAnythingLeaves) {
    // Line breaks and a NUL in a value, then a space, a colon and nothing at all in a name. The
    // NUL case passes its length because a C string would end at it. The case with two headers
    // begins with a good one, so a check of the first header alone would miss it.
    const std::vector<Header> bad[] = {
        {{"X-Nimbra-Site", "de\r\nX-Evil: 1"}},
        {{"X-Nimbra-Site", "de\nX-Evil: 1"}},
        {{"X-Nimbra-Site", QByteArray("de\0x", 4)}},
        {{"Accept", "application/json"}, {"X-Bad Name", "1"}},
        {{"X-Bad:Name", "1"}},
        {{"", "1"}},
    };
    for (const auto& headers : bad) {
        Request request = get(url("backend"));
        request.headers = headers;
        Result result = run(session, request);
        // The bad header is the last in each list, so its name tells the cases apart.
        ASSERT_FALSE(result) << headers.back().first.toStdString();
        EXPECT_EQ(result.error().code, ErrorCode::badURL);
        EXPECT_EQ(result.error().reachedServer, Reached::no);
    }
    EXPECT_EQ(logged("backend"), 0u);
}

}  // namespace
}  // namespace nimbra::net
