#include "App/VPN/ServiceTunnelRoute.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "App/Data/ClientCountry.hpp"
#include "App/Data/EndpointProbes.hpp"
#include "App/Data/Endpoints.hpp"
#include "App/Data/Settings/AppSettings.hpp"
#include "App/Data/SiteCatalog.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "AppEnvironment.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/TempDir.hpp"

namespace nimbra::vpn {
namespace {

using namespace std::chrono_literals;
using data::Json;

// The wall clock, moved on by the test where a window or a block has to run out; timers stay
// the wall clock's.
class ShiftedClock final : public core::Clock {
public:
    TimePoint now() const override { return core::Clock::system().now() + shift; }
    TimerId startTimer(Duration after, std::function<void()> fire) override {
        return core::Clock::system().startTimer(after, std::move(fire));
    }
    void stopTimer(TimerId id) override { core::Clock::system().stopTimer(id); }

    // An offset from real time, not a step: a test that sets 59s and then 61s moves the clock on
    // by two seconds the second time. Timers already started do not fire sooner for it.
    Duration shift{0};
};

// Engines start and end as real processes: a longer guard than the default.
constexpr std::chrono::seconds kGuard{20};

// Runs an event loop until the task finishes and returns its result. The task is moved from, so
// each one can be awaited once; callers name it first because the parameter is an lvalue
// reference.
template <typename T>
T await(QCoro::Task<T>& task) {
    return QCoro::waitFor(std::move(task));
}

// A variant whose requests the stand-in engine handles as `action` says.
Json variant(const std::string& id, const std::string& region, const std::string& action) {
    // The tests use "drop" for no answer, "forbid" for a refusal and "forward" for a working path.
    // The server address is from a range reserved for documentation.
    return {
        {"id", id},
        {"region", region},
        {"outbound",
         {{"type", "vless"}, {"server", "198.51.100.7"}, {"fake_sing_box", {{"action", action}}}}}};
}

// Requests to this role stay unanswered, which holds a start at the step that sent them until the
// rules are replaced.
devservice::Rule hanging(const char* role) {
    devservice::Rule rule;
    rule.role = role;
    rule.action = devservice::Rule::Action::hang;
    return rule;
}

bool processAlive(pid_t pid) {
    // Signal 0 delivers nothing and just tests for the pid. A process that ended but was not
    // reaped still counts as alive, so false means that it was reaped as well.
    return ::kill(pid, 0) == 0;
}

// Another program on a port the route handed to its engine: it answers every request as the
// backend would and remembers what it was sent.
class Impostor {
public:
    explicit Impostor(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // The outcome is kept in a field so that the test can assert it. Bind fails if the engine
        // already has the port, and the test's premise would then not hold.
        bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd_, 16) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~Impostor() {
        // The order matters: the thread uses the socket until it sees the flag, so it is joined
        // before the descriptor is closed. The thread wakes from its poll within 50 ms.
        done_ = true;
        thread_.join();
        ::close(fd_);
    }

    bool bound = false;
    // Atomic because the serving thread counts while the test's thread reads.
    std::atomic<int> requests{0};

private:
    void serve() {
        while (!done_) {
            pollfd entry{fd_, POLLIN, 0};
            // The short timeout is what lets the loop look at done_ again when nobody connects.
            if (::poll(&entry, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            char head[4096];
            // Counts a connection only once it sends bytes. One that connects and closes again, as
            // a check for an open port does, makes recv return 0 and leaves the count alone.
            if (::recv(client, head, sizeof head, 0) > 0) {
                ++requests;
                const std::string reply =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                    "2\r\nConnection: close\r\n\r\n{}";
                ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    int fd_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class ServiceTunnelRouteTest : public ::testing::Test {
protected:
    // Made before any test runs because some list the directory while the start is still under
    // way, and listing a missing one throws. The mode is private, as ServiceTunnelProcess demands
    // of a work directory.
    void SetUp() override { ::mkdir(workDir.c_str(), 0700); }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : log.lines()) std::cerr << "log: " << line << "\n";
        }
        // The route goes first, and one turn of the loop then handles what it left queued while
        // the objects it refers to still exist.
        route.reset();
        QCoreApplication::processEvents();
    }

    // The requests to the local service all carry the host 127.0.0.1, so that suffix sends them
    // through the variants.
    void offer(std::vector<Json> variants) {
        // Replaces the earlier list. A route that is already built uses the new one at its next
        // start, so tests may call this after make.
        tunnels.save(Json{{"domains", {"127.0.0.1"}}, {"tunnels", variants}}.dump());
    }

    ServiceTunnelRoute& make() {
        // An earlier route is destroyed by the assignment, after the new one is built. The
        // returned reference holds until the next make or reset.
        route = build(clock, process);
        return *route;
    }

    // The clock and the process are parameters so that a test can bring its own and destroy them
    // before the fixture ends. pathUsable is passed as a callback, so changing the field affects a
    // route already built.
    std::unique_ptr<ServiceTunnelRoute> build(core::Clock& on, ServiceTunnelProcess& engines) {
        return std::make_unique<ServiceTunnelRoute>(ServiceTunnelRoute::Services{
            .clock = on,
            .log = log,
            .settings = *settings,
            .preferences = preferences,
            .endpoints = endpoints,
            .probes = probes,
            .country = country,
            .tunnels = tunnels,
            .process = engines,
            .pages = pages,
            .pathUsable = [this] { return pathUsable; },
            .timeZone = [] { return std::optional<std::string>("Europe/Moscow"); },
        });
    }

    // Blocks until the start is decided. Null means that there is no tunnel: the start failed, was
    // blocked or was stopped.
    std::shared_ptr<net::Session> session() {
        auto task = route->session();
        return await(task);
    }

    int logged(std::string_view prefix) {
        int n = 0;
        for (const auto& line : log.lines()) {
            // rfind with position 0 matches only at the start of the message, so a prefix such as
            // "service tunnel stopped" counts stops for whatever reason. The bool adds 0 or 1.
            n += line.substr(line.find("  ") + 2).rfind(prefix, 0) == 0;
        }
        return n;
    }

    // How many engines were started in the work directory.
    int engineRuns() {
        std::ifstream in(workDir / "fake-sing-box.runs");
        int runs = 0;
        in >> runs;
        return runs;
    }

    test::TempDir dir;
    // Running before the objects below read its addresses.
    std::unique_ptr<devservice::DevService> running = test::startedService();
    devservice::DevService& service = *running;
    ShiftedClock clock;
    std::shared_ptr<data::InMemoryKeyValueStore> settings =
        std::make_shared<data::InMemoryKeyValueStore>();
    app::AppSettings preferences{settings};
    data::SiteCatalog catalog{settings};
    data::Endpoints endpoints{settings, catalog, service.addresses()};
    data::EndpointProbes probes{endpoints, clock};
    // Both environment lookups return nothing, so they cannot settle the country, and a start asks
    // the local service's country roles instead.
    data::ClientCountry country{
        clock, service.addresses().countryServices,
        data::ClientCountry::Environment{[] { return std::optional<std::string>(); },
                                         [] { return std::optional<std::string>(); }}};
    // Neither file exists in the fresh directory, so until a test calls offer no variant is
    // configured.
    ServiceTunnels tunnels{dir.path / "service_tunnels.json", dir.path / "builtin.json"};
    data::MemorySecretStore secrets;
    data::AppLog log{secrets, *settings, dir.path / "app-log.enc", clock};
    std::filesystem::path workDir = dir.path / "work";
    ServiceTunnelProcess process{clock, log, NIMBRA_FAKE_SINGBOX_BIN, workDir};
    ServicePages pages;
    bool pathUsable = true;
    std::unique_ptr<ServiceTunnelRoute> route;
};

TEST_F(ServiceTunnelRouteTest, TheFirstVariantThatReachesTheBackendCarriesTheRequests) {
    // The two variants in front fail in different ways, by silence and by refusal, so the third
    // has to be picked on the backend's answer and not on its place in the list.
    offer({variant("silent", "ru", "drop"), variant("refusing", "ru", "forbid"),
           variant("good", "cn", "forward")});
    auto& tunnel = make();

    const auto through = session();
    ASSERT_TRUE(through);
    EXPECT_EQ(settings->string("service_tunnel_last_good"), "good");
    EXPECT_EQ(logged("service tunnel: site pages go through it"), 1);
    EXPECT_EQ(logged("service tunnel up, region cn, country "), 1);
    ASSERT_TRUE(pages.port());
    EXPECT_FALSE(pages.port()->username.isEmpty());

    // Requests through it reach the service; the proxy asks every one for this start's user.
    net::Request request;
    request.url = QUrl(QString::fromStdString(endpoints.primaryBackendV1() + "/app-config"));
    auto sent = through->send(request);
    const net::Result result = await(sent);
    ASSERT_TRUE(result.ok()) << result.error().describe().toStdString();
    EXPECT_EQ(result.response().status, 200);
    // The same proxy port without user and password. Whether this ends as a transport error or as
    // another status is left open; a 200 from the service is what must not happen.
    auto bare = net::Session::throughProxy(clock, {pages.port()->port, {}, {}}, net::timeouts::api);
    auto refused = bare->send(request);
    const net::Result unauthenticated = await(refused);
    EXPECT_FALSE(unauthenticated.ok() && unauthenticated.response().status == 200);

    // Only a success opens the window; the line comes once per start.
    auto recent = tunnel.recentSession();
    // The tunnel is up, yet there is no recent session before noteSuccess is called.
    EXPECT_FALSE(await(recent));
    tunnel.noteSuccess("the aggregator is unreachable directly");
    tunnel.noteSuccess("the aggregator is unreachable directly");
    EXPECT_EQ(logged("service tunnel: app requests switched to it — the aggregator is unreachable "
                     "directly"),
              1);
    auto again = tunnel.recentSession();
    EXPECT_EQ(await(again), through);
    EXPECT_EQ(session(), through);
    // The variants that failed and the one that worked were tried within a single engine process,
    // and later callers got the same session.
    EXPECT_EQ(engineRuns(), 1);

    tunnel.stop("the VPN is up");
    EXPECT_EQ(logged("service tunnel stopped — the VPN is up"), 1);
    EXPECT_FALSE(pages.port());
    EXPECT_FALSE(process.pid());
    // Nothing runs any more, so this stop does nothing and writes no line.
    tunnel.stop("again");
    EXPECT_EQ(logged("service tunnel stopped — again"), 0);
}

TEST_F(ServiceTunnelRouteTest, ConcurrentCallersShareOneStart) {
    offer({variant("good", "ru", "forward")});
    auto& tunnel = make();
    // Both tasks exist before either is awaited, so the second caller arrives while the first
    // one's start is still under way and has to join it.
    auto first = tunnel.session();
    auto second = tunnel.session();
    const auto a = await(first);
    const auto b = await(second);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(engineRuns(), 1);
}

TEST_F(ServiceTunnelRouteTest, AStopDuringTheStartLeavesNoEngineAndNoState) {
    offer({variant("good", "ru", "forward")});
    auto& tunnel = make();
    auto starting = tunnel.session();
    // Let it reach the engine, then stop before the probes are done.
    ASSERT_TRUE(test::pumpUntil([&] { return process.pid().has_value(); }, kGuard));
    // Copied before the stop, which clears the process object's pid; the process itself may take a
    // moment longer to go.
    const pid_t pid = *process.pid();
    tunnel.stop("the VPN is up");
    EXPECT_FALSE(await(starting));
    EXPECT_TRUE(test::pumpUntil([&] { return !processAlive(pid); }, kGuard));
    EXPECT_FALSE(settings->contains("service_tunnel_last_good"));
    EXPECT_FALSE(pages.port());
    EXPECT_FALSE(process.pid());
    EXPECT_EQ(logged("service tunnel up"), 0);
    // A stop does not block the next start.
    EXPECT_TRUE(session());
}

TEST_F(ServiceTunnelRouteTest, FailedStartsBlockFurtherStartsForAMinute) {
    offer({variant("a", "ru", "drop"), variant("b", "ru", "forbid")});
    make();
    EXPECT_FALSE(session());
    EXPECT_EQ(logged("service tunnel stopped — no variant answered, country "), 1);
    EXPECT_FALSE(process.pid());

    // The shift comes on top of the real time that has passed since the failure. At 59s the call
    // gives up without launching, so the count stays at 1; at 61s the block is over and a second
    // engine starts.
    clock.shift = 59s;
    EXPECT_FALSE(session());
    EXPECT_EQ(engineRuns(), 1);

    offer({variant("c", "ru", "forward")});
    clock.shift = 61s;
    EXPECT_TRUE(session());
    EXPECT_EQ(engineRuns(), 2);
}

TEST_F(ServiceTunnelRouteTest, StartFailuresAreLoggedAsTheyHappen) {
    make();
    EXPECT_FALSE(session());
    EXPECT_EQ(logged("service tunnel: none configured"), 1);

    // Moves past the block left by the failure before. The next shift, 122s, is 61 seconds further
    // on for the same reason.
    clock.shift = 61s;
    Json exits = variant("a", "ru", "forward");
    exits["outbound"]["fake_sing_box"]["exit_at_start"] = true;
    offer({exits});
    EXPECT_FALSE(session());
    EXPECT_EQ(logged("service tunnel did not start: sing-box exited with code 1"), 1);
    // It never came up, so it is not reported as stopped as well.
    EXPECT_EQ(logged("service tunnel stopped"), 0);
    EXPECT_FALSE(process.pid());

    // Without a usable network nothing is tried and nothing blocks.
    clock.shift = 122s;
    offer({variant("a", "ru", "forward")});
    pathUsable = false;
    EXPECT_FALSE(session());
    // The clock has not moved since the attempt without a network, so a success here shows that it
    // left no block.
    pathUsable = true;
    EXPECT_TRUE(session());
}

TEST_F(ServiceTunnelRouteTest, AnEngineThatDiesIsForgottenWithoutBlocking) {
    offer({variant("a", "ru", "forward")});
    auto& tunnel = make();
    ASSERT_TRUE(session());
    const pid_t pid = *process.pid();
    ::kill(pid, SIGKILL);
    // The exit report arrives through the event loop, so both the route and the process object are
    // given time to let go of the engine. The code 9 in the log is SIGKILL's number.
    ASSERT_TRUE(test::pumpUntil([&] { return !tunnel.running() && !process.pid(); }, kGuard));
    EXPECT_EQ(logged("service tunnel stopped — sing-box exited with code 9"), 1);
    // A late report about that engine changes nothing now.
    tunnel.processExited(pid);
    EXPECT_EQ(logged("service tunnel stopped"), 1);
    EXPECT_TRUE(session());
}

// The next caller may come before the exit report does: the dead engine is let go the same way.
TEST_F(ServiceTunnelRouteTest, AnEngineFoundDeadByTheNextCallerIsLetGoAsIfItsExitWasReported) {
    offer({variant("a", "ru", "forward")});
    auto& tunnel = make();
    const auto first = session();
    ASSERT_TRUE(first);
    const pid_t pid = *process.pid();
    ::kill(pid, SIGKILL);
    // Ended, not yet reaped, and no turn of the loop for its report.
    siginfo_t info{};
    // Waits for the end without reaping, so the child's status is still there for its owner to
    // collect. It blocks outside the event loop, which keeps the exit report from being handled
    // before the next caller asks.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    auto next = tunnel.session();
    const auto second = await(next);
    ASSERT_TRUE(second);
    // `first` is still held, so its address cannot be reused and different pointers do mean
    // different sessions.
    EXPECT_NE(second, first);
    EXPECT_EQ(logged("service tunnel stopped — sing-box exited with code 9"), 1);
}

TEST_F(ServiceTunnelRouteTest, TheUseWindowEndsWhenTheDirectPathAnswersAgain) {
    offer({variant("a", "ru", "forward")});
    auto& tunnel = make();
    ASSERT_TRUE(session());
    tunnel.noteSuccess("the site is unreachable directly");

    // Expired with a page open: renewed without asking the backend.
    const auto open = pages.configure();
    // A successful configure counts as a page in use until release is called.
    ASSERT_TRUE(open);
    // 301 seconds after the success the window has run out, and the open page renews it from this
    // moment. The next expiry therefore needs another 301 seconds, hence 602s below. The equal
    // request counts show that the renewal sent the backend nothing.
    clock.shift = 301s;
    const std::size_t before = service.requests("backend").size();
    auto renewed = tunnel.recentSession();
    EXPECT_TRUE(await(renewed));
    EXPECT_EQ(service.requests("backend").size(), before);

    // Expired with no page open and the backend answering directly: stopped.
    pages.release();
    clock.shift = 602s;
    auto expired = tunnel.recentSession();
    EXPECT_FALSE(await(expired));
    EXPECT_EQ(logged("service tunnel stopped — the direct path answers again"), 1);
    EXPECT_FALSE(pages.configure());
    // The configure call above got nothing after the stop, so it must not count as a page in use
    // either.
    EXPECT_EQ(pages.inUse(), 0);
}

TEST_F(ServiceTunnelRouteTest, SitesAreCheckedThroughTheRecentSessionOnly) {
    offer({variant("a", "ru", "forward")});
    auto& tunnel = make();
    auto none = tunnel.reachesAnySite();
    // With no engine started there is no recent session, so the answer is no and the site is not
    // contacted, not even directly.
    EXPECT_FALSE(await(none));
    EXPECT_TRUE(service.requests("site-eu").empty());

    ASSERT_TRUE(session());
    tunnel.noteSuccess("the site is unreachable directly");
    // One site answers with an error status, so the check has to go on to another; a single site
    // that answers is enough.
    devservice::Rule dead;
    dead.role = "site-eu";
    dead.status = 522;
    service.setRules({dead}, false);
    auto some = tunnel.reachesAnySite();
    EXPECT_TRUE(await(some));
    EXPECT_FALSE(service.requests("site-ru").empty());
}

TEST_F(ServiceTunnelRouteTest, APortTheEngineDoesNotHoldIsNeverProbed) {
    // The engine is slow to open its port, and another program takes it first.
    Json slow = variant("a", "ru", "forward");
    // Keeps the engine's port closed long enough for the impostor to bind it first.
    slow["outbound"]["fake_sing_box"]["open_delay"] = 30;
    offer({slow});
    auto& tunnel = make();
    auto starting = tunnel.session();
    std::filesystem::path document;
    ASSERT_TRUE(test::pumpUntil(
        [&] {
            // The document appears in the work directory under a name that starts with "config-".
            // It is the one place where the test can learn which port the route chose.
            for (const auto& entry : std::filesystem::directory_iterator(workDir))
                if (entry.path().filename().string().rfind("config-", 0) == 0)
                    document = entry.path();
            return !document.empty();
        },
        kGuard));
    std::ifstream in(document);
    const Json config = Json::parse(in);
    Impostor impostor(config["inbounds"][0]["listen_port"].get<int>());
    ASSERT_TRUE(impostor.bound);

    EXPECT_FALSE(await(starting));
    // The impostor would have answered a probe with 200, so a start that took an open port for its
    // engine's would have succeeded. Zero requests also means that the proxy's user and password
    // were not sent to it.
    EXPECT_EQ(impostor.requests, 0);
    EXPECT_FALSE(pages.port());
    EXPECT_FALSE(settings->contains("service_tunnel_last_good"));
    EXPECT_EQ(logged("service tunnel up"), 0);
}

// A stop at each wait of a start wins: the start ends the engine it launched and leaves no state.
TEST_F(ServiceTunnelRouteTest, AStopAtEachWaitOfTheStartWins) {
    // One point at which a start is held: the changes to its variant, the service's rules that
    // make it wait there, and the condition that tells when it has got that far.
    struct Case {
        const char* name;
        std::function<void(Json&)> variant;
        std::vector<devservice::Rule> rules;
        std::function<bool()> reached;
    };
    // In the order in which a start meets them. All three country roles hang in the first case, so
    // none can end the detection early; there the launch may not have happened yet.
    const std::vector<Case> cases = {
        {"country detection",
         [](Json&) {},
         {hanging("country-text"), hanging("country-json"), hanging("country-iso")},
         [&] {
             return !service.requests("country-text").empty() ||
                    !service.requests("country-json").empty() ||
                    !service.requests("country-iso").empty();
         }},
        {"port wait",
         [](Json& v) { v["outbound"]["fake_sing_box"]["open_delay"] = 30; },
         {},
         [&] { return process.pid().has_value(); }},
        {"probes",
         [](Json&) {},
         {hanging("backend")},
         [&] { return !service.requests("backend").empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setRules(c.rules, false);
        Json good = variant("good", "ru", "forward");
        c.variant(good);
        offer({good});
        auto& tunnel = make();
        auto starting = tunnel.session();
        ASSERT_TRUE(test::pumpUntil(c.reached, kGuard));
        // May be empty when the stop comes before an engine was launched; the wait for the process
        // to end is then left out.
        const auto pid = process.pid();
        tunnel.stop("the VPN is up");
        EXPECT_FALSE(await(starting));
        if (pid) {
            EXPECT_TRUE(test::pumpUntil([&] { return !processAlive(*pid); }, kGuard));
        }
        EXPECT_FALSE(process.pid());
        EXPECT_FALSE(pages.port());
        EXPECT_FALSE(settings->contains("service_tunnel_last_good"));
        EXPECT_EQ(logged("service tunnel up"), 0);
        EXPECT_FALSE(tunnel.running());
        // The route goes before the rules are cleared, so requests let go at that point cannot
        // feed a start that is still alive, and the next case begins with no route.
        route.reset();
        service.setRules({}, false);
        // The document must be gone too, whichever wait was cut short.
        for (const auto& e : std::filesystem::directory_iterator(workDir))
            EXPECT_EQ(e.path().filename().string().rfind("config-", 0), std::string::npos);
    }
}

// The route may go while a start waits: nothing of it runs afterwards.
TEST_F(ServiceTunnelRouteTest, ARouteThatGoesDuringItsStartLeavesNothingBehind) {
    service.setRules({hanging("backend")}, false);
    offer({variant("good", "ru", "forward")});
    auto& tunnel = make();
    auto starting = tunnel.session();
    ASSERT_TRUE(test::pumpUntil([&] { return !service.requests("backend").empty(); }, kGuard));
    const pid_t pid = *process.pid();
    // The log is the witness here: a start that resumed after its route was gone would be expected
    // to write a line, so the count must not change.
    const std::size_t lines = log.lines().size();
    route.reset();
    EXPECT_TRUE(test::pumpUntil([&] { return !processAlive(pid); }, kGuard));
    // Long enough for the probes to see their ends and the start to resume.
    service.setRules({}, false);
    // A fixed time, because there is no event to wait for when the point is that nothing happens.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_FALSE(process.pid());
    EXPECT_FALSE(pages.port());
}

// The route goes with the process object and the clock while its start waits for the engine's
// ports, as at the application's end: the start ends with them, and so does its engine.
TEST_F(ServiceTunnelRouteTest, AStartWaitingForItsPortsEndsWithItsEngineWhenEverythingGoes) {
    Json slow = variant("good", "ru", "forward");
    slow["outbound"]["fake_sing_box"]["open_delay"] = 30;
    offer({slow});
    // This clock is not advanced, so the port wait cannot end by its deadline. Both objects live
    // on the heap so that they can be destroyed here while the fixture's own stay.
    auto ownClock = std::make_unique<core::ManualClock>();
    auto engines =
        std::make_unique<ServiceTunnelProcess>(*ownClock, log, NIMBRA_FAKE_SINGBOX_BIN, workDir);
    auto leaving = build(*ownClock, *engines);
    auto starting = leaving->session();
    ASSERT_TRUE(test::pumpUntil([&] { return engines->pid().has_value(); }, kGuard));
    const pid_t pid = *engines->pid();

    // Destroyed in order of use: the route uses the process object, and both use the clock.
    leaving.reset();
    engines.reset();
    ownClock.reset();
    // No turn of the event loop comes before these checks, so the destructors themselves have to
    // finish the start and end and reap the engine.
    EXPECT_TRUE(starting.isReady());
    EXPECT_FALSE(processAlive(pid));
}

}  // namespace
}  // namespace nimbra::vpn
