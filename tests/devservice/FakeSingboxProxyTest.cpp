// fake-sing-box's proxy inbounds, driven the way the service tunnel uses them: a real child
// process started with the engine's command line, requests through net::Session to the local
// service's hosts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "App/Data/Net/Session.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::devservice {
namespace {

using net::ErrorCode;
using net::LocalProxy;
using net::Request;
using net::Result;
using net::Session;
using nlohmann::json;

// Listening on port 0 makes the system pick an unused port. The server closes on return, which
// leaves the number for the engine to bind.
int freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Opens the file anew on each call, so a caller that polls sees what the child has written since.
// A file that cannot be opened reads as empty.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One fake-sing-box "run" of a document, started as the service tunnel starts its engine: its
// own work directory, exactly HOME and PATH, output to a file the test reads.
class Engine {
public:
    // The document is written before the spawn, since the child gets it by path. A failed spawn
    // throws, and as the destructor does not run then, there is no process left to end.
    explicit Engine(const json& document) {
        dir.put("config.json", document.dump());
        argv = {NIMBRA_FAKE_SINGBOX_BIN,
                "run",
                "-c",
                (dir.path / "config.json").string(),
                "-D",
                dir.path.string(),
                "--disable-color"};
        env = {"HOME=" + dir.path.string(), "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        // posix_spawn takes arrays of pointers closed by a null. These point into the strings of
        // argv and env, which must therefore stay unchanged until the call returns. Passing e as
        // the whole environment keeps the test's own variables out of the child.
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        for (auto& s : env) e.push_back(s.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (dir.path / "log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // File actions run in the order added. The log is already open as descriptor 1 here, so
        // errors join the output in one file; placed earlier, this would copy the test's own
        // output instead.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path.c_str());
        // posix_spawn returns the error number itself and need not set errno, so rc is what
        // strerror gets.
        const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, a.data(), e.data());
        // Released before rc is looked at, so the throwing path frees it too.
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
    }
    // Once the child has been reaped, pid is -1, and kill with -1 would signal every process the
    // user may signal; hence the check. Waiting after SIGTERM leaves no zombie and keeps the work
    // directory in place until the child is gone, as members are destroyed after this body.
    ~Engine() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    // Two copies would signal and reap the same process.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Waits until the port accepts a connection; false when the process ended first or the
    // guard ran out (a guard against a hung case, not a measurement).
    bool waitOpen(int port) {
        QElapsedTimer guard;
        guard.start();
        while (guard.elapsed() < 10000) {
            // Checked before each try, so an engine that failed to start ends the wait at once
            // instead of using up the ten seconds.
            if (exited()) return false;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            // A refused connection returns well before the second is over, which is why a short
            // sleep follows. The successful probe closes as it goes out of scope.
            if (probe.waitForConnected(1000)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The exit status once the process has ended; waits for it.
    int exitStatus() {
        // For a child that has not been reaped yet: after waitOpen returned false, exited() may
        // already have taken the status. Clearing pid keeps the destructor from signalling a
        // number the system may have given to another process. A death by signal gives -1, so it
        // cannot pass for exit status 1.
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log() const { return readFile(dir.path / "log"); }
    // Waits until the log holds `text` (a guard, as above).
    bool waitLog(const std::string& text) const {
        // Rereads the whole log every 20 ms. The text is looked for before the time is checked, so
        // a line already there succeeds without any sleep.
        QElapsedTimer guard;
        guard.start();
        while (log().find(text) == std::string::npos) {
            if (guard.elapsed() > 10000) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Public because the tests read the files the child leaves in dir and compare argv and env
    // with what it recorded.
    test::TempDir dir;
    std::vector<std::string> argv;
    std::vector<std::string> env;

private:
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. That
    // second case also reaps it, so pid is cleared for the destructor.
    bool exited() {
        if (::waitpid(pid, &status_, WNOHANG) != pid) return false;
        pid = -1;
        return true;
    }
    pid_t pid = -1;
    int status_ = 0;
};

// A service-tunnel style document: one mixed inbound per variant on 127.0.0.1, the variant's
// outbound behind it for the "localhost" domains, everything else direct.
json tunnelDocument(const std::vector<int>& ports, const std::vector<json>& variantMarkers,
                    const json& users = nullptr) {
    json inbounds = json::array(), outbounds = json::array(), rules = json::array();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string n = std::to_string(i);
        json inbound = {{"type", "mixed"},
                        {"tag", "svc-in-" + n},
                        {"listen", "127.0.0.1"},
                        {"listen_port", ports[i]}};
        // Without this key the inbound serves clients that send no credentials.
        if (!users.is_null()) inbound["users"] = users;
        inbounds.push_back(inbound);
        json outbound = {{"type", "vless"}, {"tag", "svc-out-" + n}, {"server", "198.51.100.4"}};
        // A null marker leaves the key out, which gives a variant that simply forwards.
        if (!variantMarkers[i].is_null()) outbound["fake_sing_box"] = variantMarkers[i];
        outbounds.push_back(outbound);
        rules.push_back({{"inbound", {"svc-in-" + n}},
                         {"domain_suffix", {"localhost"}},
                         {"action", "route"},
                         {"outbound", "svc-out-" + n}});
    }
    outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
    return {
        {"log", {{"disabled", true}}},
        {"dns", {{"servers", {{{"type", "udp"}, {"tag", "remote"}, {"server", "127.0.0.1"}}}}}},
        {"inbounds", inbounds},
        {"outbounds", outbounds},
        {"route", {{"rules", rules}, {"final", "direct"}, {"default_domain_resolver", "remote"}}}};
}

// json::array is spelled out because nested braces alone could be read as an object. The same name
// and password are the defaults of run() and are repeated in the raw socket tests, so change them
// together.
const json tunnelUsers = json::array({{{"username", "tunnel"}, {"password", "s3cret-pass"}}});

class FakeSingboxProxyTest : public test::LocalServiceTest {
protected:
    // A role's address with its host spelled `host` ("127.0.0.1" or "localhost").
    static QUrl url(std::string_view role, const char* path, const char* host = "127.0.0.1") {
        QUrl address(QString::fromStdString(service->roleBase(role)) + QLatin1String(path));
        // Changing the host keeps the port, so both spellings reach the same role; the spelling is
        // what picks the route inside the engine.
        address.setHost(QLatin1String(host));
        return address;
    }
    Result run(int port, Request request, QString user = "tunnel",
               QString password = "s3cret-pass") {
        // Each call makes its own session with the credentials it was given. waitFor runs an event
        // loop until the coroutine has finished, so the tests read as plain sequential code.
        auto session =
            Session::throughProxy(clock, LocalProxy{port, user, password}, net::timeouts::api);
        return QCoro::waitFor(session->send(std::move(request)));
    }
    static Request get(QUrl target) {
        Request request;
        request.url = std::move(target);
        return request;
    }

    core::ManualClock clock;
};

TEST_F(FakeSingboxProxyTest, ForwardsRequestsWithTheirBodiesAndRelaysTheAnswer) {
    const int port = freePort();
    Engine engine(tunnelDocument({port}, {nullptr}, tunnelUsers));
    ASSERT_TRUE(engine.waitOpen(port)) << engine.log();

    // The rule covers POST on this one path, so the GET of /v1/app-config further down still gets
    // the service's normal answer.
    Rule made;
    made.role = "backend";
    made.method = "POST";
    made.path = "/v1/things";
    made.status = 201;
    made.body = R"({"made":true})";
    made.contentType = "application/json";
    service->setRules({made}, false);

    // Through the variant ("localhost" is a tunnel domain) and direct (the IP literal is not).
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        // The query has to travel through the proxy as well; the log check below looks for "x=1".
        Request posting = get(url("backend", "/v1/things?x=1", host));
        posting.method = "POST";
        posting.headers = {{"Content-Type", "application/json"}, {"X-Nimbra-Site", "eu"}};
        posting.body = QByteArray(R"({"a":1})");
        Result result = run(port, posting);
        ASSERT_TRUE(result) << result.error().describe().toStdString() << engine.log();
        EXPECT_EQ(result.response().status, 201);
        EXPECT_EQ(result.response().body, R"({"made":true})");
        EXPECT_EQ(result.response().header("content-type"), QByteArray("application/json"));
    }
    Result fetched = run(port, get(url("backend", "/v1/app-config", "localhost")));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched.response().status, 200);
    // With exceptions turned off, a malformed body parses to a discarded value, which is not an
    // object, so the check fails without a throw.
    EXPECT_TRUE(json::parse(fetched.response().body.toStdString(), nullptr, false).is_object());

    const auto requests = service->requests("backend");
    // Two posts, one for each host spelling, and the fetch.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/v1/things");
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_EQ(requests[0].body, R"({"a":1})");
    for (const auto& request : requests) {
        // The proxy's own fields stay with the proxy.
        for (const auto& [name, value] : request.headers) EXPECT_NE(name, "Proxy-Authorization");
    }
    // The answers are alike on both routes, so the engine's log is what proves that "localhost"
    // took the variant and the literal went direct.
    EXPECT_NE(engine.log().find("outbound/svc-out-0: outbound connection to localhost:"),
              std::string::npos);
    EXPECT_NE(engine.log().find("outbound/direct: outbound connection to 127.0.0.1:"),
              std::string::npos);
}

TEST_F(FakeSingboxProxyTest, AnInboundWithUsersAsksForTheirCredentials) {
    const int guarded = freePort(), open = freePort();
    json document = tunnelDocument({guarded, open}, {nullptr, nullptr}, tunnelUsers);
    // Dropping the users from the second inbound gives one guarded and one open port in the same
    // process, so a difference between the cases comes from the inbound alone.
    document["inbounds"][1].erase("users");
    Engine engine(document);
    ASSERT_TRUE(engine.waitOpen(guarded) && engine.waitOpen(open)) << engine.log();

    struct Case {
        const char* name;
        int port;
        QString user, password;
        bool served;
    };
    for (const Case& c : std::vector<Case>{
             {"no credentials", guarded, "", "", false},
             {"wrong password", guarded, "tunnel", "guess", false},
             {"other user", guarded, "someone", "s3cret-pass", false},
             {"right credentials", guarded, "tunnel", "s3cret-pass", true},
             {"inbound without users", open, "", "", true},
         }) {
        SCOPED_TRACE(c.name);
        // Each case counts from an empty log, or an earlier served request would spoil the counts.
        service->reset();
        Result result = run(c.port, get(url("backend", "/")), c.user, c.password);
        if (c.served) {
            ASSERT_TRUE(result) << result.error().describe().toStdString();
            EXPECT_EQ(result.response().status, 200);
            EXPECT_EQ(service->requests("backend").size(), 1u);
        } else {
            ASSERT_FALSE(result);
            // The session reports the proxy's challenge as an error, not as a response with status
            // 407; the raw socket below looks at the status itself.
            EXPECT_EQ(result.error().code, ErrorCode::userAuthenticationRequired);
            // A refused request must stop at the proxy and not reach the service.
            EXPECT_TRUE(service->requests("backend").empty());
        }
    }

    // The challenge itself, as a client without credentials sees it.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(guarded));
    ASSERT_TRUE(raw.waitForConnected(5000));
    // A request to a proxy carries the full address in its first line. The closing empty line ends
    // the head, and no credentials are sent, so the challenge is the expected reply.
    raw.write("GET " + url("backend", "/").toEncoded() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray reply;
    while (!reply.contains("\r\n\r\n") && raw.waitForReadyRead(5000)) reply += raw.readAll();
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 407 ")) << reply.toStdString();
    EXPECT_TRUE(reply.contains("\r\nProxy-Authenticate: Basic realm=\"")) << reply.toStdString();
}

TEST_F(FakeSingboxProxyTest, OnlyLoopbackDestinationsAreReached) {
    const int port = freePort();
    Engine engine(tunnelDocument({port}, {nullptr}, tunnelUsers));
    ASSERT_TRUE(engine.waitOpen(port)) << engine.log();

    // An address, a name, an IPv6 literal with a port, and a name that merely begins like the
    // loopback address, which a check of the prefix alone would let through.
    for (const char* target : {"http://192.0.2.1/v1/app-config", "http://api.example.net/",
                               "http://[2001:db8::1]:8080/", "http://127.0.0.1.example.net/"}) {
        SCOPED_TRACE(target);
        Result result = run(port, get(QUrl(QString::fromLatin1(target))));
        ASSERT_TRUE(result) << result.error().describe().toStdString();
        // The refusal is an ordinary 502 answer from the proxy, so the session returns a result
        // and no error.
        EXPECT_EQ(result.response().status, 502);
    }
    // The address names no port, so the log shows 80, the default for http.
    EXPECT_NE(engine.log().find("refused connection to api.example.net:80: not a loopback"),
              std::string::npos)
        << engine.log();

    // A tunnel to anywhere else is refused the same way.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(raw.waitForConnected(5000));
    // Credentials go along from the start, so the reply is about the destination; without them it
    // would be the 407 challenge.
    raw.write(
        "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
        "Proxy-Authorization: Basic " +
        QByteArray("tunnel:s3cret-pass").toBase64() + "\r\n\r\n");
    QByteArray reply;
    while (!reply.contains("\r\n\r\n") && raw.waitForReadyRead(5000)) reply += raw.readAll();
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 502 ")) << reply.toStdString();
}

TEST_F(FakeSingboxProxyTest, ConnectOpensAByteTunnelForAProxiedSocket) {
    const int port = freePort();
    Engine engine(tunnelDocument({port}, {nullptr}, tunnelUsers));
    ASSERT_TRUE(engine.waitOpen(port)) << engine.log();

    // Qt's own CONNECT client, challenge and all, as a TLS request through the tunnel would use.
    const QUrl backend = url("backend", "/");
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", static_cast<quint16>(port),
                                  "tunnel", "s3cret-pass"));
    // The name goes to the proxy unresolved, so the engine sees "localhost" and can match it
    // against the tunnel's domains. Connected here means that the CONNECT has succeeded.
    socket.connectToHost("localhost", static_cast<quint16>(backend.port()));
    ASSERT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
    // Connection: close makes the service end the connection after its answer, and that is what
    // ends the read loop below.
    socket.write("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    // Bytes that came together with the close may still be buffered when the loop stops.
    reply += socket.readAll();
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 ")) << reply.toStdString();
    ASSERT_EQ(service->requests("backend").size(), 1u);
    EXPECT_NE(engine.log().find("outbound/svc-out-0: outbound connection to localhost:"),
              std::string::npos);
}

TEST_F(FakeSingboxProxyTest, AVariantsMarkerDecidesWhatBecomesOfItsRequests) {
    const std::vector<int> ports = {freePort(), freePort(), freePort()};
    // Markers line up with the ports: variant 0 forwards, variant 1 drops, variant 2 forbids.
    Engine engine(tunnelDocument(ports, {nullptr, {{"action", "drop"}}, {{"action", "forbid"}}},
                                 tunnelUsers));
    for (int port : ports) ASSERT_TRUE(engine.waitOpen(port)) << engine.log();

    struct Case {
        const char* name;
        int variant;
        const char* host;
        std::optional<int> status;  // nothing: the connection closes without an answer
        bool reachesService;
    };
    for (const Case& c : std::vector<Case>{
             {"forward", 0, "localhost", 200, true},
             {"drop", 1, "localhost", std::nullopt, false},
             {"forbid", 2, "localhost", 403, false},
             // Hosts outside the tunnel's domains leave directly, whatever the variant.
             {"drop, other host", 1, "127.0.0.1", 200, true},
             {"forbid, other host", 2, "127.0.0.1", 200, true},
         }) {
        SCOPED_TRACE(c.name);
        service->reset();
        Result result = run(ports[static_cast<std::size_t>(c.variant)],
                            get(url("backend", "/v1/app-config", c.host)));
        if (c.status) {
            ASSERT_TRUE(result) << result.error().describe().toStdString();
            EXPECT_EQ(result.response().status, *c.status);
        } else {
            ASSERT_FALSE(result);
            // The proxy accepts the connection and then closes it without a reply, which the
            // session reports as a lost connection and not as a refused one.
            EXPECT_EQ(result.error().code, ErrorCode::networkConnectionLost);
        }
        // Both drop and forbid act inside the proxy: the 403 is its own answer and the service
        // sees no request.
        EXPECT_EQ(service->requests("backend").size(), c.reachesService ? 1u : 0u);
    }
}

TEST_F(FakeSingboxProxyTest, RecordsTheCommandLineAndEnvironmentItRanWith) {
    const int port = freePort();
    Engine engine(tunnelDocument({port}, {nullptr}, tunnelUsers));
    ASSERT_TRUE(engine.waitOpen(port)) << engine.log();

    // The record files hold one item per line. getline gives no extra empty item for a final line
    // break, so the result compares directly with the vectors.
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    EXPECT_EQ(lines(readFile(engine.dir.path / "fake-sing-box.argv")), engine.argv);
    // Equality of the whole list, order included, shows that the child got HOME and PATH and no
    // other variable.
    EXPECT_EQ(lines(readFile(engine.dir.path / "fake-sing-box.env")), engine.env);
}

TEST_F(FakeSingboxProxyTest, StartMarkersAndATakenPortEndOrHoldTheStart) {
    // Exit at start, carried by a variant: status 1 and no port ever open.
    {
        const int port = freePort();
        Engine engine(tunnelDocument({port}, {{{"exit_at_start", true}}}));
        // Waiting for the end first means that the probe below cannot merely have come before the
        // port opened.
        EXPECT_EQ(engine.exitStatus(), 1);
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        EXPECT_FALSE(probe.waitForConnected(5000));
        EXPECT_NE(engine.log().find("FATAL"), std::string::npos);
        // The command line is recorded even when the start fails, so it must be written before the
        // exit.
        EXPECT_TRUE(std::filesystem::exists(engine.dir.path / "fake-sing-box.argv"));
    }
    // A port another program holds fails the start as the engine does.
    {
        // Stays in scope, and so keeps the port taken, until the engine has tried to bind it and
        // ended.
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
        Engine engine(tunnelDocument({holder.serverPort()}, {nullptr}));
        EXPECT_EQ(engine.exitStatus(), 1);
        // The expected text stops after "bind: " because the system's reason that follows differs
        // between platforms.
        EXPECT_NE(engine.log().find("FATAL start service: start inbound/mixed[svc-in-0]: listen "
                                    "tcp 127.0.0.1:" +
                                    std::to_string(holder.serverPort()) + ": bind: "),
                  std::string::npos)
            << engine.log();
    }
    // A delayed opening: the engine reports itself started before the proxy opens.
    {
        const int port = freePort();
        Engine engine(tunnelDocument({port}, {{{"open_delay", 0.3}}}));
        ASSERT_TRUE(engine.waitOpen(port)) << engine.log();
        // The port can accept a connection before this line is in the file, so wait for the line
        // as well.
        ASSERT_TRUE(engine.waitLog("inbound/mixed[svc-in-0]: inbound started")) << engine.log();
        const std::string log = engine.log();
        // Both positions come from one snapshot of the log. If "sing-box started" were missing,
        // find would give npos, the largest value, and the comparison would fail as it should.
        EXPECT_LT(log.find("sing-box started"),
                  log.find("inbound/mixed[svc-in-0]: inbound started"))
            << log;
    }
}

}  // namespace
}  // namespace nimbra::devservice
