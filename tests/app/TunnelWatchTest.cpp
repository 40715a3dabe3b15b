// The tunnel's health while connected: the 90-s watch, the no-traffic notices with their
// automatic reload, the verification flag and the DNS diagnosis.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "App/Data/Settings/SettingsKeys.hpp"
#include "tests/app/TunnelHealthFixture.hpp"

namespace nimbra::app {
namespace {

using namespace test;
using Kind = data::EventLog::Kind;
using State = vpn::Connection::State;
using TimePoint = core::Clock::TimePoint;

constexpr const char* noTrafficReason = "requests fail through the tunnel but pass around it";
constexpr const char* watchdogReason = "watchdog: no IP through the tunnel";

std::size_t countOf(const std::vector<Kind>& kinds, Kind kind) {
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
}

// A name lookup held until the test lets it go; let go at the latest when the owner ends, so
// that no worker stays blocked behind a finished test.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void close() {
        const std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

struct GateGuard {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    ~GateGuard() { gate->open(); }
};

class TunnelWatchTest : public TunnelHealthTest {
protected:
    // The API client's notice, delivered through the state object's queued observation.
    void notice() {
        emit services.api.tunnelCarriesNoTraffic();
        core::ManualClock::settle();
    }

    std::optional<std::string> lastReloadReason() const {
        for (auto it = daemon->requests.rbegin(); it != daemon->requests.rend(); ++it)
            if (it->value("cmd", "") == "reload") return it->value("reason", "");
        return std::nullopt;
    }

    // Connected through the state object, an exit-address sequence over (one that replaced the
    // connect's own), and the echo services silent from then on; `watchStart` is when the watch
    // began its first wait.
    void connectedAndSilent(AppState& vm) {
        connected(vm);
        watchStart = clock.now();
        lastWake = watchStart;
        auto lookup = vm.health.updateExternalIP();
        ASSERT_TRUE(walk([&] { return lookup.isReady(); }));
        ASSERT_EQ(vm.health.externalIP(), seededExitAddress);
        echoSilent();
    }

    // Runs the watch's next cycle: quietly to just before its wake-up, then in steps until it
    // has asked the echo services (or, when it is to skip, past its time without asking), then
    // on for `settle` (a reload's own lookups and diagnosis take about 21 s).
    void cycle(bool looksUp = true, core::Clock::Duration settle = 3s) {
        advanceTo(lastWake + 89s);
        const auto asked = echoRequests();
        if (looksUp) {
            ASSERT_TRUE(walk([&] { return echoRequests() > asked; }));
            lastWake = clock.now();
        } else {
            ASSERT_TRUE(walkFor(2s));
            EXPECT_EQ(echoRequests(), asked) << "a lookup while switching";
            lastWake += 90s;
        }
        ASSERT_TRUE(walkFor(settle));
    }

    // Two misses in a row with a reload started (and refused by the daemon) shortly before the
    // second, so that the watch's own reload is held back.
    void secondMissWithReloadHeldBack(AppState& vm) {
        connectedAndSilent(vm);
        daemon->on("reload", {FakeDaemon::reply({{"ok", false}})});
        cycle();
        EXPECT_FALSE(vm.health.connectionBroken());
        notice();
        notice();
        ASSERT_TRUE(pumpUntil([&] { return daemon->count("reload") == 1; }));
        ASSERT_TRUE(pumpUntil([&] { return logged("vpn: daemon did not reload sing-box") == 1; }));
        cycle(true, 25s);
        EXPECT_EQ(daemon->count("reload"), 1u) << "the watch's reload is not held back";
    }

    TimePoint watchStart;
    TimePoint lastWake;
};

TEST_F(TunnelWatchTest, TheWatchStartsOnlyWhileConnectedAndOnce) {
    auto& vm = ready();
    vm.health.ensureTunnelWatch();

    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}}, 5s)});
    vpn::TunnelConfig config;
    config.servers = vm.account.tunnelServers();
    config.dns = data::DnsCatalog::spec("google-doh");
    auto connecting = vm.vpn().connect(config);
    ASSERT_TRUE(pumpUntil([&] { return daemon->count("connect") == 1; }));
    ASSERT_EQ(vm.vpn().connectionState(), State::Connecting);
    vm.health.ensureTunnelWatch();
    clock.advance(5s);
    ASSERT_TRUE(pumpUntil([&] { return connecting.isReady(); }));
    ASSERT_EQ(vm.vpn().connectionState(), State::Connected);
    engineRuns();

    // Neither call left a watch behind.
    clock.advance(200s);
    EXPECT_EQ(echoRequests(), 0u);

    // Each echo service answers a second late, so that one lookup asks all three before the
    // first answer ends the race.
    for (const auto role : echoRoles) {
        auto slow = delayed(role, "GET", "/", 1000);
        slow.body = "198.51.100.7\n";
        service->setRules({slow}, true);
    }
    vm.health.ensureTunnelWatch();
    vm.health.ensureTunnelWatch();
    clock.advance(90s - 1ms);
    EXPECT_EQ(echoRequests(), 0u) << "the first lookup comes only after a full period";
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return vm.health.externalIP() == "198.51.100.7"; }));
    EXPECT_EQ(echoRequests(), 3u);
}

TEST_F(TunnelWatchTest, MissesCountInARowAndASecondMissReloadsTheEngine) {
    auto& vm = ready();
    connectedAndSilent(vm);
    const auto reloadLine =
        std::string("vpn: tunnel carries no traffic — reloading sing-box (") + watchdogReason + ")";

    cycle();  // miss 1
    EXPECT_EQ(daemon->count("reload"), 0u);
    beginSwitch(vm.vpn());
    cycle(false);  // neither hit nor miss
    endSwitch();
    EXPECT_EQ(daemon->count("reload"), 0u);

    cycle(true, 25s);  // miss 2: the reload, which the daemon accepts
    ASSERT_EQ(daemon->count("reload"), 1u);
    EXPECT_EQ(lastReloadReason(), watchdogReason);
    EXPECT_EQ(logged(reloadLine), 1);
    EXPECT_EQ(countOf(journal(), Kind::reconnecting), 1u);
    EXPECT_FALSE(vm.health.connectionBroken());

    // The accepted reload started the count again: one more miss is not a second one (the
    // reload would be held back then, and the tunnel marked broken).
    cycle();
    EXPECT_EQ(daemon->count("reload"), 1u);
    EXPECT_FALSE(vm.health.connectionBroken());

    // A hit shows the address and starts the count again too.
    echoAnswers("198.51.100.7");
    cycle();
    EXPECT_EQ(vm.health.externalIP(), "198.51.100.7");
    echoSilent();
    cycle();
    EXPECT_EQ(daemon->count("reload"), 1u);
    cycle(true, 25s);
    EXPECT_EQ(daemon->count("reload"), 2u);
    EXPECT_EQ(logged(reloadLine), 2);
    EXPECT_FALSE(vm.health.connectionBroken());
}

// The watch's reload held back: the tunnel is marked broken and the DNS diagnosis decides
// whether another server is asked for.
struct HeldBackCase {
    const char* name;
    std::optional<std::string> selected;
    bool resolves;
    bool reselects;
    bool dnsBroken;
    const char* dnsVerdict;
};

// The case's name, so the test's name holds no raw bytes of the record (padding included).
void PrintTo(const HeldBackCase& c, std::ostream* out) {
    *out << c.name;
}

class HeldBackReloadTest : public TunnelWatchTest,
                           public ::testing::WithParamInterface<HeldBackCase> {};

TEST_P(HeldBackReloadTest, MarksTheTunnelBrokenAndReselectsOnlyAutomaticWithWorkingNames) {
    const auto& c = GetParam();
    resolverAnswers = c.resolves;
    auto& vm = ready();
    if (c.selected) vm.connection.selectServer(c.selected);
    std::vector<bool> broken;
    QObject::connect(&vm.health, &TunnelHealth::connectionBrokenChanged,
                     [&] { broken.push_back(vm.health.connectionBroken()); });
    std::vector<std::pair<State, bool>> restart;
    QObject::connect(&vm.vpn(), &vpn::VpnManager::stateChanged, [&] {
        restart.emplace_back(vm.vpn().connectionState(), vm.vpn().switching());
    });

    secondMissWithReloadHeldBack(vm);

    EXPECT_EQ(logged(std::string("dns на сторожевой пробе: ") + c.dnsVerdict), 1);
    EXPECT_EQ(vm.health.dnsBroken(), c.dnsBroken);
    const int reselections =
        logged("auto: tunnel carries no traffic — requesting server reselection");
    // The first change after the connect is the mark.
    const auto mark = std::find(broken.begin(), broken.end(), true);
    ASSERT_NE(mark, broken.end());
    if (c.reselects) {
        EXPECT_EQ(reselections, 1);
        EXPECT_EQ(countOf(journal(), Kind::serverSwitch), 1u);
        EXPECT_EQ(daemon->count("disconnect"), 1u);
        EXPECT_EQ(daemon->count("connect"), 2u);
        EXPECT_EQ(vm.vpn().connectionState(), State::Connected);
        // Raised from the stop until the tunnel was back.
        const auto stop = std::find_if(restart.begin(), restart.end(), [](const auto& s) {
            return s.first == State::Disconnecting;
        });
        ASSERT_NE(stop, restart.end());
        for (auto it = stop; it != restart.end() && it->first != State::Connected; ++it)
            EXPECT_TRUE(it->second) << "state " << static_cast<int>(it->first);
        EXPECT_FALSE(vm.vpn().switching());
        EXPECT_FALSE(vm.health.connectionBroken());
    } else {
        EXPECT_EQ(reselections, 0);
        EXPECT_EQ(countOf(journal(), Kind::serverSwitch), 0u);
        EXPECT_EQ(daemon->count("disconnect"), 0u);
        EXPECT_EQ(daemon->count("connect"), 1u);
        EXPECT_TRUE(vm.health.connectionBroken());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldBackReloadTest,
                         ::testing::Values(HeldBackCase{"Automatic", std::nullopt, true, true,
                                                        false, "OK — google/doh"},
                                           HeldBackCase{"SelectedServer", "fi-hel-1", true, false,
                                                        false, "OK — google/doh"},
                                           HeldBackCase{"NamesFail", std::nullopt, false, false,
                                                        true, "СЛОМАН DNS — резолвер"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelWatchTest, ALookupThatARestartOvertakesIsNeitherHitNorMiss) {
    auto& vm = ready();
    connectedAndSilent(vm);
    std::vector<bool> broken;
    QObject::connect(&vm.health, &TunnelHealth::connectionBrokenChanged,
                     [&] { broken.push_back(vm.health.connectionBroken()); });
    cycle();  // miss 1

    // The second lookup hangs; meanwhile a settings restart stops the tunnel and connects slowly.
    echoHangs();
    advanceTo(lastWake + 89s);
    const auto asked = echoRequests();
    ASSERT_TRUE(walk([&] { return echoRequests() > asked; }));
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4243}}, 120s)});
    vm.connection.setDnsResolver("google-dot");
    ASSERT_TRUE(walkFor(60s));
    ASSERT_TRUE(vm.vpn().switching());
    ASSERT_EQ(vm.vpn().connectionState(), State::Connecting);

    EXPECT_EQ(daemon->count("reload"), 0u);
    EXPECT_EQ(logged("auto: tunnel carries no traffic — requesting server reselection"), 0);
    EXPECT_EQ(countOf(journal(), Kind::serverSwitch), 0u);
    EXPECT_EQ(std::count(broken.begin(), broken.end(), true), 0);
    vm.connection.disconnect();
    // The slow connect's request ends before the test does.
    int turns = 0;
    runUntil([&] { return ++turns > 15; }, 10s);
}

TEST_F(TunnelWatchTest, ATunnelGoneWithoutADisconnectEndsTheWatchAtItsNextWakeUp) {
    auto& vm = ready();
    vm.connection.selectServer("fi-hel-1");
    secondMissWithReloadHeldBack(vm);
    ASSERT_TRUE(vm.health.connectionBroken());

    engineRuns(false);
    ASSERT_TRUE(walk([&] { return vm.vpn().connectionState() == State::Failed; }));
    EXPECT_TRUE(vm.health.connectionBroken());
    advanceTo(lastWake + 89s);
    EXPECT_TRUE(vm.health.connectionBroken());
    const auto asked = echoRequests();
    ASSERT_TRUE(walkFor(2s));
    EXPECT_FALSE(vm.health.connectionBroken());
    EXPECT_EQ(echoRequests(), asked);

    // The handle went with it: the next tunnel gets a watch of its own.
    tunnelUp(vm);
    echoAnswers("198.51.100.7");
    vm.health.ensureTunnelWatch();
    clock.advance(89s);
    ASSERT_TRUE(walk([&] { return vm.health.externalIP() == "198.51.100.7"; }));
}

TEST_F(TunnelWatchTest, TheBackgroundStopsTheWatchUntilAnExitAddressLookupStartsIt) {
    auto& vm = ready();
    connectedAndSilent(vm);
    vm.health.onBackground();
    // Requests of the lookup before may still be on their way to the echo service.
    ASSERT_TRUE(walkFor(5s));
    const auto asked = echoRequests();
    advanceTo(watchStart + 200s);
    EXPECT_EQ(echoRequests(), asked);

    echoAnswers("198.51.100.7");
    auto lookup = vm.health.updateExternalIP();
    ASSERT_TRUE(walk([&] { return lookup.isReady(); }));
    const auto restarted = clock.now();
    echoAnswers("198.51.100.8");
    advanceTo(restarted + 80s);  // the watch began with the lookup, a few seconds ago
    ASSERT_TRUE(walk([&] { return vm.health.externalIP() == "198.51.100.8"; }));
}

TEST_F(TunnelWatchTest, TwoNoticesWithinAMinuteAskTheDaemonToReload) {
    auto& vm = ready();
    tunnelUp(vm);
    daemon->on("reload", {FakeDaemon::reply({{"ok", false}})});

    notice();
    EXPECT_EQ(daemon->count("reload"), 0u);
    clock.advance(60s);  // the first has just left the window
    notice();
    EXPECT_EQ(daemon->count("reload"), 0u);
    clock.advance(59900ms);
    notice();
    ASSERT_TRUE(pumpUntil([&] { return daemon->count("reload") == 1; }));
    EXPECT_EQ(lastReloadReason(), noTrafficReason);
    EXPECT_EQ(logged(std::string("vpn: tunnel carries no traffic — reloading sing-box (") +
                     noTrafficReason + ")"),
              1);
    EXPECT_EQ(countOf(journal(), Kind::reconnecting), 1u);
    ASSERT_TRUE(pumpUntil([&] { return logged("vpn: daemon did not reload sing-box") == 1; }));
    // A refused reload looks nothing up.
    clock.advance(10s);
    EXPECT_EQ(echoRequests(), 0u);

    // Long after: not during a switch, not without a tunnel.
    clock.advance(200s);
    beginSwitch(vm.vpn());
    notice();
    notice();
    endSwitch();
    vm.vpn().disconnect();
    ASSERT_TRUE(pumpUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    notice();
    EXPECT_EQ(daemon->count("reload"), 1u);
}

TEST_F(TunnelWatchTest, ReloadsAreMoreThanTwoMinutesApartAndRefusedNoticesStayCounted) {
    auto& vm = ready();
    tunnelUp(vm);
    daemon->on("reload", {FakeDaemon::reply({{"ok", false}})});
    const auto reloads = [&] {
        core::ManualClock::settle();
        return daemon->count("reload");
    };

    notice();
    clock.advance(1s);
    notice();  // t
    EXPECT_EQ(reloads(), 1u);
    clock.advance(90s);
    notice();
    clock.advance(5s);
    notice();  // t + 95: two in the window, but too soon
    EXPECT_EQ(reloads(), 1u);
    clock.advance(26s);
    notice();  // t + 121: the two refused ones are still counted
    EXPECT_EQ(reloads(), 2u);

    clock.advance(119s);
    notice();
    clock.advance(1s);
    notice();  // exactly 120 s after the last reload
    EXPECT_EQ(reloads(), 2u);
    clock.advance(1ms);
    notice();
    EXPECT_EQ(reloads(), 3u);
    ASSERT_TRUE(pumpUntil([&] { return logged("vpn: daemon did not reload sing-box") == 3; }));
}

TEST_F(TunnelWatchTest, AnAcceptedReloadLooksTheAddressUpAgainAndOwesTheConnectedEntry) {
    auto& vm = ready();
    tunnelUp(vm);
    notice();
    notice();
    ASSERT_TRUE(pumpUntil([&] { return daemon->count("reload") == 1; }));

    // 3 s for the engine, then the lookup's own 1.5 s.
    clock.advance(4499ms);
    EXPECT_EQ(echoRequests(), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return vm.health.externalIP() == seededExitAddress; }));
    ASSERT_TRUE(pumpUntil([&] { return connectedEntries().size() == 1; }));
    // The seeded address belongs to no server; the trace pages place it in Germany.
    EXPECT_EQ(connectedEntries().front(), "Germany");
    ASSERT_TRUE(walkFor(10s));
    EXPECT_EQ(connectedEntries().size(), 1u);
    EXPECT_EQ(logged("vpn: daemon did not reload sing-box"), 0);
}

TEST_F(TunnelWatchTest, VerificationLastsTwentySecondsFromTheLastBeginAndEndsAtOnce) {
    auto& vm = ready();
    // No exit address ever comes, so only the deadline or a disconnect ends the flag.
    echoHangs();
    std::vector<std::pair<TimePoint, bool>> flag;
    QObject::connect(&vm.health, &TunnelHealth::connectionVerifyingChanged,
                     [&] { flag.emplace_back(clock.now(), vm.health.connectionVerifying()); });

    connected(vm);
    ASSERT_EQ(flag.size(), 1u);
    EXPECT_TRUE(flag.back().second);
    const auto first = flag.back().first;
    clock.advance(10s);
    // A server switch connects again, which begins again.
    vm.connection.selectServer("fi-hel-1");
    ASSERT_TRUE(walk([&] {
        return flag.size() == 2 && vm.vpn().connectionState() == State::Connected &&
               !vm.vpn().switching();
    }));
    EXPECT_TRUE(flag.back().second);
    const auto second = flag.back().first;
    EXPECT_GE(second - first, 10s);

    ASSERT_TRUE(walk([&] { return !vm.health.connectionVerifying(); }));
    ASSERT_EQ(flag.size(), 3u);
    EXPECT_EQ(flag.back().first - second, 20s);

    vm.connection.selectServer(std::nullopt);
    ASSERT_TRUE(walk([&] { return flag.size() == 4; }));
    EXPECT_TRUE(vm.health.connectionVerifying());
    vm.connection.disconnect();
    EXPECT_FALSE(vm.health.connectionVerifying());
    const auto changes = flag.size();
    ASSERT_TRUE(walkFor(25s));
    EXPECT_EQ(flag.size(), changes) << "the cancelled deadline wrote";
}

TEST_F(TunnelWatchTest, TheDnsVerdictsAndWhatTheyWrite) {
    auto& vm = ready();
    tunnelUp(vm);
    const std::string ok = "dns после подключения: OK — ";
    const std::string broken =
        "dns после подключения: СЛОМАН DNS — резолвер google/doh [8.8.8.8, 8.8.4.4] имена не "
        "разрешает, но туннель ВОЗИТ: внешний IP ";
    const std::string brokenEnd =
        " получен по адресу без имени. Смените DNS-сервер в Настройках (другой провайдер или "
        "транспорт: DoH/DoT/DoU).";
    const std::string silent =
        "dns после подключения: ТУННЕЛЬ НЕ ВОЗИТ — молчат и резолвер google/doh, и проба по "
        "адресу 1.1.1.1 без DNS. Дело НЕ в DNS: смените сервер или переподключитесь.";
    struct Step {
        const char* name;
        bool resolves;
        std::optional<std::string> trace;       // nothing: the trace pages are silent
        std::optional<std::string> resolverId;  // nothing: the setting is missing
        std::string line;
        bool dnsBroken;
        std::optional<std::string> externalIP;
    };
    const std::vector<Step> steps = {
        {"names fail, the tunnel carries: the address fills the empty field", false,
         "ip=198.51.100.7\nloc=NL\n", std::nullopt, broken + "198.51.100.7" + brokenEnd, true,
         "198.51.100.7"},
        {"names resolve", true, std::nullopt, "cloudflare-dot",
         ok + "cloudflare/dot [1.1.1.1, 1.0.0.1] resolves names", false, "198.51.100.7"},
        {"names fail again: a shown address stays", false, "ip=192.0.2.99\n", std::nullopt,
         broken + "192.0.2.99" + brokenEnd, true, "198.51.100.7"},
        {"both silent: the tunnel, not the names", false, std::nullopt, std::nullopt, silent, false,
         "198.51.100.7"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        resolverAnswers = step.resolves;
        if (step.trace)
            traceAnswers(*step.trace);
        else
            traceSilent();
        if (step.resolverId)
            settings->setString(keys::dnsResolverKey, *step.resolverId);
        else
            settings->remove(keys::dnsResolverKey);

        auto diagnosis = vm.health.logDnsHealth("после подключения");
        ASSERT_TRUE(pumpUntil([&] { return diagnosis.isReady(); }));
        EXPECT_EQ(lastLogLine(), step.line);
        EXPECT_EQ(vm.health.dnsBroken(), step.dnsBroken);
        EXPECT_EQ(vm.health.externalIP(), step.externalIP);
    }
    const std::lock_guard lock(resolvedMutex);
    EXPECT_EQ(resolvedHosts, std::vector<std::string>(
                                 steps.size(), std::string(AppSettings::defaultDnsCheckHost)));
}

TEST_F(TunnelWatchTest, AResolverThatHangsCountsAsFailedAfterEightSeconds) {
    GateGuard held;
    hooks.resolves = [gate = held.gate](const std::string&) {
        gate->wait();
        return true;
    };
    auto& vm = ready();
    tunnelUp(vm);
    traceSilent();
    const auto lines = services.log.lines().size();

    auto diagnosis = vm.health.logDnsHealth("после подключения");
    clock.advance(7999ms);
    EXPECT_FALSE(diagnosis.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return diagnosis.isReady(); }));
    EXPECT_EQ(services.log.lines().size(), lines + 1);
    EXPECT_TRUE(lastLogLine().starts_with("dns после подключения: ТУННЕЛЬ НЕ ВОЗИТ"));

    // The late answer is dropped.
    held.gate->open();
    ASSERT_TRUE(walkFor(1s));
    EXPECT_EQ(services.log.lines().size(), lines + 1);
}

TEST_F(TunnelWatchTest, ADiagnosisWritesNothingOnceTheTunnelWentOrItWasCancelled) {
    GateGuard held;
    hooks.resolves = [this, gate = held.gate](const std::string&) {
        gate->wait();
        return resolverAnswers.load();
    };
    auto& vm = ready();
    // Uninterrupted, the first two would write the "OK" line, the third the verdict of failing
    // names with the address of the trace page.
    enum class Interruption { tunnelGoesDuringTheLookup, cancelled, tunnelGoesDuringTheProbe };
    for (const auto interruption :
         {Interruption::tunnelGoesDuringTheLookup, Interruption::cancelled,
          Interruption::tunnelGoesDuringTheProbe}) {
        SCOPED_TRACE(static_cast<int>(interruption));
        tunnelUp(vm);
        const auto probes = traceRequests();
        core::CancelToken cancel;
        resolverAnswers = interruption != Interruption::tunnelGoesDuringTheProbe;
        if (interruption == Interruption::tunnelGoesDuringTheProbe) {
            held.gate->open();
            auto slow = delayed("trace-1", "GET", "/cdn-cgi/trace", 300);
            service->setRules({slow}, true);
        } else {
            held.gate->close();
            service->setRules({}, false);
        }

        auto diagnosis = vm.health.logDnsHealth("после подключения", cancel);
        if (interruption == Interruption::tunnelGoesDuringTheProbe) {
            ASSERT_TRUE(pumpUntil([&] { return traceRequests() > probes; }));
        }
        if (interruption == Interruption::cancelled) {
            cancel.cancel();
        } else {
            vm.vpn().disconnect();
            ASSERT_TRUE(
                pumpUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
        }
        held.gate->open();
        ASSERT_TRUE(pumpUntil([&] { return diagnosis.isReady(); }));
        EXPECT_EQ(logged("dns "), 0);
        EXPECT_FALSE(vm.health.dnsBroken());
        EXPECT_FALSE(vm.health.externalIP());
        if (vm.vpn().connectionState() != State::Disconnected) {
            vm.vpn().disconnect();
            ASSERT_TRUE(
                pumpUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
        }
    }
}

}  // namespace
}  // namespace nimbra::app
