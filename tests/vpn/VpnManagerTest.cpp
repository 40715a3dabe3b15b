/*
 * Drives VpnManager with a fake daemon, a fake registrar and in-memory services, while a manual
 * clock moves time. A test scripts the daemon's answers per command and builds the manager with
 * make(), which already sends the first status request and adopts what it reports. It then calls
 * an operation and advances the clock so that pauses, polls and delayed replies come due. Results
 * are read from the manager's state, the requests the daemon received, the log, the journal and
 * the stored settings. Answers meant for the adoption must be scripted before make().
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "App/Core/Completion.hpp"
#include "App/Data/Models/KeyValueStore.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TunnelErrorRelay.hpp"
#include "App/Data/Stores/AppLog.hpp"
#include "App/Data/Stores/EventLog.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/VPN/ControlBypass.hpp"
#include "App/VPN/VpnManager.hpp"
#include "ConfigTestSupport.hpp"
#include "FakeDaemon.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/InMemoryVpnServices.hpp"
#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::vpn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using StateKind = VpnManager::State::Kind;
using Answer = test::FakeDaemon::Answer;
using test::FakeDaemon;
using ErrorKind = DaemonClient::ClientError::Kind;

// "since" counts seconds since 1970 in UTC; the default 1767600000 is 2026-01-05 08:00:00. The
// daemon version equals the one the manager expects, so this reply does not set off a new
// registration.
Json running(double since = 1767600000) {
    return {{"ok", true},
            {"running", true},
            {"since", since},
            {"daemon_version", "0.1.18"},
            {"killswitch", false}};
}
// With the kill switch on, this reply describes a tunnel that is down while traffic is still
// blocked.
Json stopped(bool killswitch = false) {
    return {
        {"ok", true}, {"running", false}, {"daemon_version", "0.1.18"}, {"killswitch", killswitch}};
}

// One selected server with the kill switch on and split tunneling left at its default. The log
// lines and request members expected below follow from these values.
TunnelConfig sampleConfig() {
    TunnelConfig config;
    config.servers.push_back(
        {"de-1", "Germany", "de",
         R"({"type":"vless","tag":"de-1","server":"de1.example.net","server_port":443})"});
    config.selectedServerId = "de-1";
    config.killSwitch = true;
    config.dns = data::DnsCatalog::spec("google-doh");
    return config;
}

// Every service is the fixture's own: nothing process-wide is installed, so nothing is undone.
class VpnManagerTest : public ::testing::Test {
protected:
    void SetUp() override { nimbra::test::ensureApp(); }
    // A monitor cancelled by the manager's destructor resumes through the event loop; let it end
    // while the services it was given still exist.
    void TearDown() override {
        manager.reset();
        QCoreApplication::sendPostedEvents();
    }

    // Uses whatever daemon and registrar the fixture holds at that moment, so a test that replaces
    // them must do so first. The new manager is built before the old one is destroyed, and
    // references from earlier calls are invalid afterwards. settle() lets the adoption finish, so
    // the test starts from a known state.
    VpnManager& make() {
        manager = std::make_unique<VpnManager>(fake.services(daemon, registrar));
        core::ManualClock::settle();
        return *manager;
    }

    // Lines of the application log without their time stamps.
    std::vector<std::string> logLines() {
        std::vector<std::string> out;
        // The stamp ends at the first pair of spaces, and the text starts two characters further
        // on.
        for (const auto& line : fake.log.lines()) out.push_back(line.substr(line.find("  ") + 2));
        return out;
    }
    // Counts lines that are equal to the text as a whole. Tests compare the count with 1, so a
    // line that is logged twice fails as well as one that is missing.
    int logged(const std::string& text) {
        int n = 0;
        for (const auto& line : logLines()) n += line == text;
        return n;
    }
    std::vector<data::EventLog::Kind> journal() {
        std::vector<data::EventLog::Kind> kinds;
        for (const auto& entry : fake.events.entries()) kinds.push_back(entry.kind);
        return kinds;
    }
    std::optional<std::string> relayedError() { return defaults->string("lastTunnelError"); }

    // Declared first because the services and the daemon below are built with it, and members are
    // destroyed in reverse order.
    core::ManualClock clock;
    nimbra::test::InMemoryVpnServices fake{clock};
    // Points into the services above. Values set here before make() are what the manager finds at
    // its start.
    data::InMemoryKeyValueStore* const defaults = &fake.settings;
    // Table tests put a new daemon here for each case, so that neither scripted answers nor
    // recorded requests carry over.
    std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>(clock);
    std::shared_ptr<test::FakeDaemonRegistrar> registrar =
        std::make_shared<test::FakeDaemonRegistrar>();
    // Declared last: goes first, before the services it uses.
    std::unique_ptr<VpnManager> manager;
};

TEST_F(VpnManagerTest, ConnectSendsTheDocumentHostsAndKillSwitchAndComesUp) {
    auto& vpn = make();
    QSignalSpy serviceTunnel(&vpn, &VpnManager::serviceTunnelStopRequested);
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}})});
    auto task = vpn.connect(sampleConfig());
    core::ManualClock::settle();

    ASSERT_TRUE(task.isReady());
    // The manual clock has not moved, so the time of connection is exactly the current one.
    EXPECT_EQ(vpn.state(), VpnManager::State::connected(clock.now()));
    // The first status belongs to the adoption at the start; the second is the probe that precedes
    // a connect.
    EXPECT_THAT(daemon->commands(), ElementsAre("status", "status", "connect"));
    const Json& request = daemon->requests.back();
    EXPECT_TRUE(request["config"].is_object());
    EXPECT_EQ(request["control_hosts"], Json(fake.endpoints.controlPlaneHosts()));
    EXPECT_EQ(request["kill_switch"], true);
    EXPECT_EQ(logged("vpn: connecting — server: Germany, kill switch: on, split tunneling: off"),
              1);
    EXPECT_EQ(logged("vpn: dns google/doh [8.8.8.8] — app queries through the tunnel, sing-box own "
                     "lookups direct"),
              1);
    EXPECT_EQ(logged("vpn: sing-box started pid=4242"), 1);
    EXPECT_EQ(serviceTunnel.count(), 1);
    EXPECT_TRUE(fake.bypass.active().has_value());
    EXPECT_TRUE(vpn.isActive());
}

// The service tunnel's own engine stays outside the VPN only while a variant list is in force.
TEST_F(VpnManagerTest, TheServiceTunnelEngineIsExemptedWhileAVariantListIsInForce) {
    auto& vpn = make();
    // Connects anew at each call and searches the document sent to the daemon for the engine's
    // path. After settling, the last request is the connect.
    const auto exemptsEngine = [&] {
        daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 1}})});
        auto task = vpn.connect(sampleConfig());
        core::ManualClock::settle();
        const std::string document = daemon->requests.back()["config"].dump();
        return document.find("/opt/nimbra-vpn/sing-box") != std::string::npos;
    };
    EXPECT_FALSE(exemptsEngine());
    // Saving the list is the only change between the two connects, so the different result comes
    // from it alone.
    fake.tunnels.save(
        R"({"domains": ["nimbra-vpn.test"], "tunnels": [{"id": "a", "outbound": {"type": "vless"}}]})");
    EXPECT_TRUE(exemptsEngine());
}

TEST_F(VpnManagerTest, DaemonVersionDecidesWhetherToReregister) {
    struct Case {
        const char* why;
        Json version;
        bool reregisters;
    };
    // Only a version that is a text and differs leads to a new registration. A missing or numeric
    // version counts as no information and leaves the daemon as it is.
    const std::vector<Case> cases = {
        {"other version", "0.1.17", true},
        {"same version", "0.1.18", false},
        {"no version", nullptr, false},
        {"version not a text", 18, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        daemon = std::make_shared<FakeDaemon>(clock);
        registrar = std::make_shared<test::FakeDaemonRegistrar>();
        Json probe = {{"ok", true}, {"running", false}};
        if (!c.version.is_null()) probe["daemon_version"] = c.version;
        // The adoption takes the first answer and the probe of the connect takes the second, which
        // carries the version under test.
        daemon->on("status", {FakeDaemon::reply(stopped()), FakeDaemon::reply(probe)});
        auto& vpn = make();
        auto task = vpn.connect(sampleConfig());
        // Enough for the half-second pause of a new registration; the next test measures that
        // pause exactly.
        clock.advance(600ms);
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(vpn.state().kind, StateKind::Connected);
        EXPECT_EQ(registrar->unregisters, c.reregisters ? 1 : 0);
        EXPECT_EQ(registrar->registers, c.reregisters ? 1 : 0);
        // Never a second probe after registering again.
        EXPECT_THAT(daemon->commands(), ElementsAre("status", "status", "connect"));
        EXPECT_EQ(logged("vpn: daemon 0.1.17 != 0.1.18 — reinstalling"), c.reregisters ? 1 : 0);
        // The manager goes before the log is cleared, so nothing it writes while ending is counted
        // in the next case.
        manager.reset();
        fake.log.clear();
    }
}

TEST_F(VpnManagerTest, ReregistrationWaitsHalfASecondBeforeRegistering) {
    daemon->on("status", {FakeDaemon::reply(stopped()),
                          FakeDaemon::reply({{"ok", true}, {"daemon_version", "0.1.17"}})});
    auto& vpn = make();
    auto task = vpn.connect(sampleConfig());
    // One millisecond short of the pause: the old registration is already gone, the new one has
    // not been made, and no connect may have been sent yet.
    clock.advance(499ms);
    EXPECT_EQ(registrar->unregisters, 1);
    EXPECT_EQ(registrar->registers, 0);
    EXPECT_EQ(daemon->count("connect"), 0u);
    clock.advance(1ms);
    EXPECT_EQ(registrar->registers, 1);
    EXPECT_TRUE(task.isReady());
    EXPECT_EQ(logged("daemon: reinstall (unregister + register)"), 1);
}

TEST_F(VpnManagerTest, WithoutSocketFileEveryTryFailsAndTheConnectFailsUnreachable) {
    daemon->on("status", {FakeDaemon::error(ErrorKind::notInstalled)});
    daemon->on("connect", {FakeDaemon::error(ErrorKind::notInstalled)});
    auto& vpn = make();
    // An unreachable daemon at the start is not reported as a failure; only an attempt to connect
    // makes it one.
    EXPECT_EQ(vpn.state().kind, StateKind::Disconnected);
    EXPECT_EQ(vpn.property("failure").value<Connection::Failure>(), Connection::Failure::None);
    auto task = vpn.connect(sampleConfig());
    // Four probes with their pauses, re-registration, then six connect tries with theirs.
    clock.advance(2800ms);
    EXPECT_EQ(daemon->count("status"), 5u);
    EXPECT_EQ(logged("vpn: daemon is not answering — re-registering it"), 1);
    // The pause of the new registration comes first, then six connect tries at 700 ms each, 4700
    // ms in all.
    clock.advance(500ms + 6 * 700ms);
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(daemon->count("connect"), 6u);
    EXPECT_EQ(vpn.state(), VpnManager::State::failed("daemon_unreachable"));
    // What QML reads: enums, and the wire code for the text.
    EXPECT_EQ(vpn.property("state").value<Connection::State>(), Connection::State::Failed);
    EXPECT_EQ(vpn.property("failure").value<Connection::Failure>(),
              Connection::Failure::DaemonUnreachable);
    EXPECT_EQ(vpn.property("failureCode").toString(), "daemon_unreachable");
    EXPECT_EQ(logged("vpn: failed daemon_unreachable — socket /run/test/nimbra-vpn.sock missing"),
              1);
    EXPECT_EQ(logged("vpn: daemon attempt 6/6 failed: notInstalled"), 1);
    EXPECT_EQ(fake.errors.detail(), "socket /run/test/nimbra-vpn.sock missing");
    ASSERT_TRUE(relayedError());
    // The stored text starts with the code and a "|", together 19 characters. What follows the
    // separator is not checked here.
    EXPECT_EQ(relayedError()->substr(0, 19), "daemon_unreachable|");
}

TEST_F(VpnManagerTest, RegistrationRefusalsEndTheConnectBeforeAnyRequest) {
    struct Case {
        DaemonRegistrar::Status status;
        std::optional<DaemonRegistrar::RegisterError> error;
        const char* code;
    };
    // The flag in the registration error decides between the two codes: true asks for approval,
    // false reports a failed registration. The value 7 lies outside the enumerators and must end
    // in a plain failure and a log line with the number.
    const std::vector<Case> cases = {
        {DaemonRegistrar::Status::requiresApproval, std::nullopt, "daemon_approval_required"},
        {DaemonRegistrar::Status::notFound, DaemonRegistrar::RegisterError{"dismissed", true},
         "daemon_approval_required"},
        {DaemonRegistrar::Status::notRegistered,
         DaemonRegistrar::RegisterError{"exit status 1", false}, "daemon_register_failed"},
        {static_cast<DaemonRegistrar::Status>(7), std::nullopt, "daemon_register_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        daemon = std::make_shared<FakeDaemon>(clock);
        registrar = std::make_shared<test::FakeDaemonRegistrar>();
        registrar->current = c.status;
        registrar->registerError = c.error;
        auto& vpn = make();
        auto task = vpn.connect(sampleConfig());
        // Ready without moving the clock: a refusal is final and there are no further tries with
        // pauses.
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(vpn.state(), VpnManager::State::failed(c.code));
        EXPECT_THAT(daemon->commands(), ElementsAre("status"));  // the adoption's only
    }
    EXPECT_EQ(logged("daemon: fake status=unknown(7)"), 1);
}

TEST_F(VpnManagerTest, ConnectRepliesMapToStates) {
    struct Case {
        Json reply;
        VpnManager::State state;
        const char* line;  // nullptr: no failure line at all
    };
    // A refusal without an error code gets the general one, and a detail is added to the log line
    // after a dash. "cancelled" is not a failure: the state returns to disconnected and no failure
    // line appears.
    const std::vector<Case> cases = {
        {{{"ok", false}},
         VpnManager::State::failed("vpn_start_failed"),
         "vpn: failed vpn_start_failed"},
        {{{"ok", false}, {"error", "killswitch_failed"}, {"detail", "nft refused"}},
         VpnManager::State::failed("killswitch_failed"),
         "vpn: failed killswitch_failed — nft refused"},
        {{{"ok", false}, {"error", "cancelled"}}, VpnManager::State::disconnected(), nullptr},
    };
    for (const auto& c : cases) {
        daemon = std::make_shared<FakeDaemon>(clock);
        daemon->on("connect", {FakeDaemon::reply(c.reply)});
        auto& vpn = make();
        // Clears what the adoption and the earlier cases logged, so the count covers this connect
        // alone.
        fake.log.clear();
        auto task = vpn.connect(sampleConfig());
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(vpn.state(), c.state) << c.reply.dump();
        int failureLines = 0;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test for a prefix.
        for (const auto& line : logLines()) failureLines += line.rfind("vpn: failed", 0) == 0;
        EXPECT_EQ(failureLines, c.line ? 1 : 0) << c.reply.dump();
        if (c.line) {
            EXPECT_EQ(logged(c.line), 1);
        }
    }
    // An "ok" reply without a pid.
    daemon = std::make_shared<FakeDaemon>(clock);
    auto& vpn = make();
    auto task = vpn.connect(sampleConfig());
    EXPECT_EQ(logged("vpn: sing-box started pid=?"), 1);
}

TEST_F(VpnManagerTest, NewerConnectCutsAnOlderOneShort) {
    // The adoption gets the first answer, the older connect the failing second one, and the newer
    // connect the third.
    daemon->on("status", {FakeDaemon::reply(stopped()),
                          FakeDaemon::error(ErrorKind::unreachable, "connect: Connection refused"),
                          FakeDaemon::reply(stopped())});
    auto& vpn = make();
    auto first = vpn.connect(sampleConfig());
    EXPECT_EQ(daemon->count("status"), 2u);
    clock.advance(300ms);  // the first is in its pause after a failed probe
    auto second = vpn.connect(sampleConfig());
    // The newer attempt completes at once and does not wait for the pause of the older one.
    EXPECT_TRUE(second.isReady());
    EXPECT_EQ(vpn.state().kind, StateKind::Connected);
    // Takes the older attempt past the end of its pause. It must finish without another probe, a
    // connect or a change of state.
    clock.advance(1s);
    EXPECT_TRUE(first.isReady());
    EXPECT_EQ(vpn.state().kind, StateKind::Connected);
    // Three status requests but a single connect: the older attempt sent none after it had been
    // overtaken.
    EXPECT_THAT(daemon->commands(), ElementsAre("status", "status", "status", "connect"));
    EXPECT_EQ(registrar->unregisters, 0);
}

TEST_F(VpnManagerTest, DisconnectDuringTheConnectRequestStopsAndAStraySuccessIsStoppedAgain) {
    // The late reply keeps the connect open while the user stops it. The daemon then reports
    // success for an attempt nobody wants any more.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 7}}, 10s)});
    daemon->on("disconnect", {FakeDaemon::reply({{"ok", true}}, 100ms)});
    auto& vpn = make();
    auto task = vpn.connect(sampleConfig());
    clock.advance(1s);
    EXPECT_EQ(vpn.state().kind, StateKind::Connecting);
    vpn.disconnect();
    EXPECT_EQ(vpn.state().kind, StateKind::Disconnecting);
    EXPECT_TRUE(vpn.isStopping());
    // The user's stop ends without waiting for the connect reply, which is still almost nine
    // seconds away.
    clock.advance(100ms);
    EXPECT_EQ(vpn.state().kind, StateKind::Disconnected);
    EXPECT_EQ(logged("vpn: connection attempt cancelled by the user"), 1);

    // The clock now stands at 10.1 s: the connect reply came at 10 s, and the stop it caused took
    // another 100 ms.
    clock.advance(9s);  // the old connect's success arrives, and its extra stop ends
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(vpn.state().kind, StateKind::Disconnected);
    EXPECT_EQ(logged("vpn: cancelled attempt came up anyway — stopping it"), 1);
    // One stop is the user's and the other answers the stray success. Without the second, a tunnel
    // would run while the state says disconnected.
    EXPECT_EQ(daemon->count("disconnect"), 2u);
    EXPECT_FALSE(fake.bypass.active().has_value());
}

TEST_F(VpnManagerTest, MonitorFollowsTheDaemonsRestartOnce) {
    // The first answer is for the adoption, the rest go to the monitor one by one. Attempt 2 is
    // reported twice to show that a repeated number is not logged again.
    daemon->on(
        "status",
        {FakeDaemon::reply(running()),
         FakeDaemon::reply({{"running", false}, {"restarting", true}, {"restart_attempt", 2}}),
         FakeDaemon::reply({{"running", false}, {"restarting", true}, {"restart_attempt", 2}}),
         FakeDaemon::reply({{"running", false}, {"restarting", true}, {"restart_attempt", 3}}),
         FakeDaemon::reply(running(1767700000))});
    auto& vpn = make();
    ASSERT_EQ(vpn.state().kind, StateKind::Connected);  // adopted
    // Three polls, one every 2 s. The state stays connected during the daemon's own restart, and
    // recovering() alone shows that something is going on.
    clock.advance(6s);
    EXPECT_TRUE(vpn.recovering());
    EXPECT_EQ(vpn.state().kind, StateKind::Connected);
    EXPECT_EQ(logged("vpn: sing-box died — daemon is restarting it (attempt 2)"), 1);
    EXPECT_THAT(journal(), ElementsAre(data::EventLog::Kind::reconnecting));

    // The poll at 8 s finds the tunnel running again. The time of connection is taken from that
    // reply and not from the first one.
    clock.advance(4s);
    EXPECT_FALSE(vpn.recovering());
    EXPECT_EQ(vpn.state(), VpnManager::State::connected(
                               core::Clock::TimePoint(std::chrono::seconds(1767700000))));
    EXPECT_EQ(logged("vpn: tunnel recovered by the daemon"), 1);
    // The recovery adds no journal entry, and neither did the later attempt.
    EXPECT_THAT(journal(), ElementsAre(data::EventLog::Kind::reconnecting));
}

TEST_F(VpnManagerTest, MonitorPrintsTheRestartAttemptAsGiven) {
    struct Case {
        Json reply;
        const char* line;
    };
    // The attempt may arrive as a number, as a text or not at all. A text is printed without its
    // quotes, and a missing value becomes "?".
    const std::vector<Case> cases = {
        {{{"running", false}, {"restarting", true}, {"restart_attempt", "3"}},
         "vpn: sing-box died — daemon is restarting it (attempt 3)"},
        {{{"running", false}, {"restarting", true}},
         "vpn: sing-box died — daemon is restarting it (attempt ?)"},
    };
    for (const auto& c : cases) {
        daemon = std::make_shared<FakeDaemon>(clock);
        daemon->on("status", {FakeDaemon::reply(running()), FakeDaemon::reply(c.reply)});
        make();
        // Just long enough for the first poll after the adoption.
        clock.advance(2s);
        EXPECT_EQ(logged(c.line), 1) << c.reply.dump();
    }
}

TEST_F(VpnManagerTest, MonitorDeclaresADeadTunnelAndEnds) {
    // The titles and texts are set here so that the notice can be compared word for word. Both
    // possible bodies are present, so the test also shows which one is chosen.
    fake.texts = data::TableLocalization(
        "en", data::TableLocalization::Table{},
        data::TableLocalization::Table{{"notif_tunnel_lost_title", "Tunnel lost"},
                                       {"banner_ks_holding_text", "Kill switch blocks traffic"},
                                       {"notif_tunnel_lost_body", "Reconnect"}});
    daemon->on(
        "status",
        {FakeDaemon::reply(running()),
         FakeDaemon::reply({{"running", false}, {"killswitch", true}, {"last_error", "exit 2"}})});
    auto& vpn = make();
    QSignalSpy notices(&vpn, &VpnManager::notificationRequested);
    clock.advance(2s);
    EXPECT_EQ(vpn.state(), VpnManager::State::failed("tunnel_crashed"));
    EXPECT_TRUE(vpn.killSwitchHolding());
    EXPECT_EQ(logged("vpn: sing-box died — exit 2"), 1);
    // With the block still on, the loss is recorded as a kill switch event. The next test has no
    // block and expects a failure entry.
    EXPECT_THAT(journal(), ElementsAre(data::EventLog::Kind::killSwitch));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices[0][0].toString(), "tunnel_lost");
    EXPECT_EQ(notices[0][1].toString(), "Tunnel lost");
    // The body speaks of the blocked traffic because the last status had the kill switch on.
    EXPECT_EQ(notices[0][2].toString(), "Kill switch blocks traffic");
    EXPECT_EQ(fake.errors.detail(), "exit 2");
    const auto polls = daemon->count("status");
    // The count must not grow over a time that would hold several polls, which shows that the
    // monitor has ended.
    clock.advance(10s);
    EXPECT_EQ(daemon->count("status"), polls);
}

TEST_F(VpnManagerTest, MonitorSkipsPollsTheDaemonDoesNotAnswer) {
    // The last scripted answer repeats, so every poll after the adoption goes unanswered.
    daemon->on("status", {FakeDaemon::reply(running()), FakeDaemon::silent()});
    auto& vpn = make();
    clock.advance(20s);
    EXPECT_EQ(vpn.state().kind, StateKind::Connected);
    // Each unanswered round takes 5 s, so polls go out at 2, 7, 12 and 17 s; the adoption makes
    // the fifth request.
    EXPECT_EQ(daemon->count("status"), 5u);  // adoption, then one every 2 s plus its 3 s wait
    // Replaces the script with a reply that has no "running" member. The poll at 22 s receives it,
    // and a missing member counts as not running. An answer without it is therefore treated quite
    // differently from silence.
    daemon->on("status", {FakeDaemon::reply({{"ok", true}})});
    clock.advance(5s);
    EXPECT_EQ(vpn.state(), VpnManager::State::failed("tunnel_crashed"));
    EXPECT_EQ(logged("vpn: sing-box died — no detail"), 1);
    EXPECT_THAT(journal(), ElementsAre(data::EventLog::Kind::failed));
}

TEST_F(VpnManagerTest, AdoptionAtStart) {
    struct Case {
        const char* why;
        Json status;
        bool heldSetting;
        VpnManager::State state;
        bool holding;
        bool held;
    };
    const auto since = core::Clock::TimePoint(std::chrono::seconds(1767600000));
    // When the daemon is stopped but still blocks traffic, the stored flag decides how to read it:
    // held on purpose, or left over from a crash. Without a block the flag has no effect, as the
    // last case shows.
    const std::vector<Case> cases = {
        {"running", running(), false, VpnManager::State::connected(since), false, false},
        {"kill switch held for the subscription", stopped(true), true,
         VpnManager::State::disconnected(), true, true},
        {"kill switch after a crash", stopped(true), false,
         VpnManager::State::failed("tunnel_crashed"), true, false},
        {"nothing", stopped(false), true, VpnManager::State::disconnected(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        daemon = std::make_shared<FakeDaemon>(clock);
        daemon->on("status", {FakeDaemon::reply(c.status)});
        // Must be stored before make(), because the adoption reads it.
        defaults->setBool("vpn_held_by_subscription", c.heldSetting);
        auto& vpn = make();
        EXPECT_EQ(vpn.state(), c.state);
        EXPECT_EQ(vpn.killSwitchHolding(), c.holding);
        EXPECT_EQ(vpn.heldBySubscription(), c.held);
        // A block held for the subscription counts as active although the state is disconnected; a
        // block after a crash does not.
        EXPECT_EQ(vpn.isActive(), c.held || c.state.kind == StateKind::Connected);
    }
    // The log is not cleared between the cases, so a count of 1 also shows that no other case
    // adopted a tunnel.
    EXPECT_EQ(logged("vpn: adopted running tunnel (up since 2026-01-05 08:00:00 UTC)"), 1);
    // An unreachable daemon changes nothing.
    daemon = std::make_shared<FakeDaemon>(clock);
    daemon->on("status", {FakeDaemon::error(ErrorKind::notInstalled)});
    auto& vpn = make();
    EXPECT_EQ(vpn.state(), VpnManager::State::disconnected());
}

// QML compares the state and failure with the enumerators themselves.
TEST_F(VpnManagerTest, QmlSeesStateAndFailureAsEnumerators) {
    // Stopped with the block on and no stored hold flag is read as a crash, which gives a failed
    // state without any connect.
    daemon->on("status", {FakeDaemon::reply(stopped(true))});
    auto& vpn = make();
    ASSERT_EQ(vpn.failure(), Connection::Failure::TunnelCrashed);
    // Makes the enumerators known to QML under the name Connection, while creating such an object
    // from QML stays impossible.
    qmlRegisterUncreatableMetaObject(Connection::staticMetaObject, "Nimbra.Test", 1, 0,
                                     "Connection", "enumerations only");
    // A root type of the test's own: QtQml's module pulls in modules a test machine may lack.
    qmlRegisterType<QObject>("Nimbra.Test", 1, 0, "Probe");
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("vpn", &vpn);
    QQmlComponent component(&engine);
    // The strict comparison converts nothing, so it holds only if the properties reach QML with
    // the same type as the enumerators.
    component.setData(R"(import Nimbra.Test
Probe {
    property bool failed: vpn.state === Connection.Failed
    property bool crashed: vpn.failure === Connection.TunnelCrashed
    property int state: vpn.state
    property string code: vpn.failureCode
})",
                      QUrl());
    // The caller owns what create() returns. Declared after the engine, the object is destroyed
    // before it.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_TRUE(object->property("failed").toBool());
    EXPECT_TRUE(object->property("crashed").toBool());
    EXPECT_EQ(object->property("state").toInt(), static_cast<int>(Connection::State::Failed));
    EXPECT_EQ(object->property("code").toString(), "tunnel_crashed");
}

TEST_F(VpnManagerTest, FailedDisconnectTakesTheDaemonsWord) {
    struct Case {
        const char* why;
        Answer disconnect;
        Answer status;
        VpnManager::State state;
        bool holding;
    };
    const auto since = core::Clock::TimePoint(std::chrono::seconds(1767600000));
    // When a stop does not succeed, the manager asks for the status and believes the answer. A
    // running tunnel turns the state back to connected with the daemon's own start time. A stopped
    // one means disconnected, with the block as reported. No answer at all ends as unreachable.
    const std::vector<Case> cases = {
        {"still running",
         FakeDaemon::error(ErrorKind::unreachable, "read: Resource temporarily unavailable"),
         FakeDaemon::reply(running()), VpnManager::State::connected(since), false},
        {"refused, block still on",
         FakeDaemon::reply({{"ok", false}, {"error", "dns_restore_failed"}}),
         FakeDaemon::reply(stopped(true)), VpnManager::State::disconnected(), true},
        {"refused, all lifted", FakeDaemon::reply({{"ok", false}}),
         FakeDaemon::reply(stopped(false)), VpnManager::State::disconnected(), false},
        {"daemon gone", FakeDaemon::silent(), FakeDaemon::error(ErrorKind::notInstalled),
         VpnManager::State::failed("daemon_unreachable"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        daemon = std::make_shared<FakeDaemon>(clock);
        // The first answer lets the manager adopt a running tunnel; the second one is used from
        // then on, since the last answer repeats.
        daemon->on("status", {FakeDaemon::reply(running()), c.status});
        daemon->on("disconnect", {c.disconnect});
        auto& vpn = make();
        ASSERT_EQ(vpn.state().kind, StateKind::Connected);
        vpn.disconnect();
        // Long enough for the silent daemon's case too, where the stop must first run into its
        // time limit.
        clock.advance(8s);
        EXPECT_EQ(vpn.state(), c.state);
        EXPECT_EQ(vpn.killSwitchHolding(), c.holding);
    }
}

TEST_F(VpnManagerTest, DisconnectWithNothingToUndoSendsNothing) {
    auto& vpn = make();
    core::Completion<bool> go;
    // The restart waits in its preparation until "go" is set. The lambda keeps a copy of the
    // completion, and setting the original also releases the copy.
    auto restarting = vpn.restart("test", {[go] { return go.wait(); }, {}});
    ASSERT_TRUE(vpn.switching());
    // Drops the lines written so far, so the empty log below speaks for the disconnect alone.
    fake.log.clear();
    vpn.disconnect();
    core::ManualClock::settle();
    EXPECT_FALSE(vpn.switching());
    EXPECT_EQ(vpn.status(), VpnManager::Status::Disconnected);
    EXPECT_EQ(daemon->count("disconnect"), 0u);
    EXPECT_TRUE(logLines().empty());
    // Lets the waiting restart finish, so it does not outlive the objects it uses.
    go.set(false);
    core::ManualClock::settle();
    EXPECT_TRUE(restarting.isReady());
}

// A restart is one switch to the user: Switching from the call until it has connected again,
// the stop's and the connect's own states underneath.
TEST_F(VpnManagerTest, RestartStopsWaitsForTheStopAndReconnectsWhileSwitching) {
    daemon->on("status", {FakeDaemon::reply(running())});
    // The delay makes the wait visible: the reconnect must not begin before this reply has
    // arrived.
    daemon->on("disconnect", {FakeDaemon::reply({{"ok", true}}, 2s)});
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 7}})});
    auto& vpn = make();
    ASSERT_EQ(vpn.state().kind, StateKind::Connected);
    std::vector<VpnManager::Status> seen;
    // Records the status at every change signal, so a short glimpse of another status during the
    // switch would be found.
    QObject::connect(&vpn, &VpnManager::statusChanged, [&] { seen.push_back(vpn.status()); });
    int reconnects = 0;
    // The empty first member means there is nothing to prepare. The second one runs after the stop
    // and does the connecting.
    auto restarting = vpn.restart("test", {{}, [&]() -> QCoro::Task<> {
                                               ++reconnects;
                                               EXPECT_EQ(vpn.state().kind, StateKind::Disconnected);
                                               co_await vpn.connect(sampleConfig());
                                           }});
    EXPECT_EQ(vpn.status(), VpnManager::Status::Switching);
    EXPECT_TRUE(vpn.isActive());
    // The stop inside a restart is not shown as stopping, since to the user this is a single
    // switch.
    EXPECT_FALSE(vpn.isStopping());
    core::ManualClock::settle();
    EXPECT_FALSE(restarting.isReady());  // the stop takes the daemon 2 s
    clock.advance(2s);
    core::ManualClock::settle();
    ASSERT_TRUE(restarting.isReady());
    EXPECT_TRUE(QCoro::waitFor(restarting));
    EXPECT_EQ(reconnects, 1);
    EXPECT_EQ(vpn.status(), VpnManager::Status::Connected);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), VpnManager::Status::Connected);
    // Takes off the final Connected; everything reported before it must have been Switching.
    seen.pop_back();
    for (const auto status : seen) EXPECT_EQ(status, VpnManager::Status::Switching);
}

TEST_F(VpnManagerTest, RestartOutcomes) {
    // The result is false only for an abandoned restart. When the user has stopped meanwhile it is
    // true although nothing reconnects, so true does not mean that a connection is up.
    struct Case {
        const char* why;
        // Before the restart's stop: abandon, or a user's stop.
        bool abandon;
        bool userStop;
        int reconnects;
        bool result;
    };
    const Case cases[] = {
        {"prepared: reconnects", false, false, 1, true},
        {"abandoned: nothing is stopped", true, false, 0, false},
        {"the user stopped meanwhile: no reconnect", false, true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        daemon = std::make_shared<FakeDaemon>(clock);
        daemon->on("status", {FakeDaemon::reply(running())});
        daemon->on("disconnect", {FakeDaemon::reply({{"ok", true}})});
        auto& vpn = make();
        core::Completion<bool> go;
        int reconnects = 0;
        auto restarting = vpn.restart("test", {[go] { return go.wait(); },
                                               [&]() -> QCoro::Task<> {
                                                   ++reconnects;
                                                   co_return;
                                               }});
        // The user's stop comes while the restart is still preparing, and it ends the switch at
        // once.
        if (c.userStop) vpn.disconnect();
        EXPECT_EQ(vpn.switching(), !c.userStop);
        go.set(!c.abandon);
        core::ManualClock::settle();
        ASSERT_TRUE(restarting.isReady());
        EXPECT_EQ(QCoro::waitFor(restarting), c.result);
        EXPECT_EQ(reconnects, c.reconnects);
        EXPECT_FALSE(vpn.switching());
        // In the first case the one stop is the restart's own, in the last it is the user's and
        // the restart adds none. An abandoned restart leaves the running tunnel alone.
        EXPECT_EQ(daemon->count("disconnect"), c.abandon ? 0u : 1u);
    }
}

// Overlapping restarts: the switch shows until the last one has ended.
TEST_F(VpnManagerTest, OverlappingRestartsKeepSwitchingUntilTheLastEnds) {
    auto& vpn = make();
    core::Completion<bool> first;
    core::Completion<bool> second;
    auto one = vpn.restart("one", {[first] { return first.wait(); }, {}});
    auto two = vpn.restart("two", {[second] { return second.wait(); }, {}});
    // Ends the older restart first. A simple flag reset at the end of a restart would hide the
    // switch here, while the second one is still waiting.
    first.set(true);
    core::ManualClock::settle();
    ASSERT_TRUE(one.isReady());
    EXPECT_TRUE(vpn.switching());
    second.set(true);
    core::ManualClock::settle();
    ASSERT_TRUE(two.isReady());
    EXPECT_FALSE(vpn.switching());
}

// The stop a restart waits for never comes: it reconnects once the limit has passed.
TEST_F(VpnManagerTest, RestartWaitsForTheStopAtMostItsLimit) {
    daemon->on("status", {FakeDaemon::reply(running())});
    daemon->on("disconnect", {FakeDaemon::reply({{"ok", true}}, 60s)});
    auto& vpn = make();
    bool reconnected = false;
    auto restarting = vpn.restart("test", {{}, [&]() -> QCoro::Task<> {
                                               reconnected = true;
                                               co_return;
                                           }});
    // Just under the limit; 200 ms later it has passed. This places the limit between 4.9 and 5.1
    // s, far below the 60 s that the stop takes.
    clock.advance(4900ms);
    core::ManualClock::settle();
    EXPECT_FALSE(reconnected);
    clock.advance(200ms);
    core::ManualClock::settle();
    EXPECT_TRUE(reconnected);
    ASSERT_TRUE(restarting.isReady());
    // The unanswered stop ends before the test does.
    clock.advance(60s);
    core::ManualClock::settle();
}

TEST_F(VpnManagerTest, RemoveProfileStopsEverythingButAPlainDisconnectedState) {
    // A connect in progress.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}}, 10s)});
    auto& vpn = make();
    auto connecting = vpn.connect(sampleConfig());
    auto removing = vpn.removeProfile();
    core::ManualClock::settle();
    EXPECT_TRUE(removing.isReady());
    EXPECT_EQ(daemon->count("disconnect"), 1u);
    EXPECT_EQ(vpn.state().kind, StateKind::Disconnected);
    // Now the old connect reply arrives, and it must not bring the state back to connected.
    clock.advance(10s);
    EXPECT_EQ(vpn.state().kind, StateKind::Disconnected);

    // A kill switch held after the subscription ended.
    daemon = std::make_shared<FakeDaemon>(clock);
    // Here the state is disconnected, but traffic is blocked. The removal must still send a stop,
    // or the block would remain with no profile left.
    daemon->on("status", {FakeDaemon::reply(stopped(true))});
    defaults->setBool("vpn_held_by_subscription", true);
    auto& held = make();
    ASSERT_TRUE(held.heldBySubscription());
    auto removingHeld = held.removeProfile();
    core::ManualClock::settle();
    EXPECT_EQ(daemon->count("disconnect"), 1u);
    EXPECT_FALSE(held.killSwitchHolding());
    EXPECT_FALSE(held.heldBySubscription());
    // The stored flag must go as well, or the next start could take a block for one held on
    // purpose.
    EXPECT_EQ(defaults->boolean("vpn_held_by_subscription"), false);

    // Plain disconnected: nothing to send.
    daemon = std::make_shared<FakeDaemon>(clock);
    auto& plain = make();
    auto removingPlain = plain.removeProfile();
    // Ready without settling, because there is nothing to wait for.
    EXPECT_TRUE(removingPlain.isReady());
    EXPECT_EQ(daemon->count("disconnect"), 0u);
}

// A failed connect must not assume that the block is gone or still there. The manager asks the
// daemon, takes its answer, and keeps the earlier values if none comes.
TEST_F(VpnManagerTest, FailedConnectLeavesTheHoldFlagsToTheDaemon) {
    struct Case {
        const char* why;
        TunnelConfig config;
        Answer connect;
        Answer status;
        bool holding;
        bool held;
    };
    TunnelConfig noServers = sampleConfig();
    noServers.servers.clear();
    const std::vector<Case> cases = {
        {"no servers, block still on", noServers, FakeDaemon::reply({{"ok", true}}),
         FakeDaemon::reply(stopped(true)), true, true},
        {"refused, block lifted", sampleConfig(),
         FakeDaemon::reply({{"ok", false}, {"error", "killswitch_failed"}}),
         FakeDaemon::reply(stopped(false)), false, false},
        {"refused, status unanswered", sampleConfig(),
         FakeDaemon::reply({{"ok", false}, {"error", "start_failed"}}),
         FakeDaemon::error(ErrorKind::notInstalled), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        daemon = std::make_shared<FakeDaemon>(clock);
        // Adoption and the probe see the held block; the check after the failure sees `status`.
        daemon->on("status",
                   {FakeDaemon::reply(stopped(true)), FakeDaemon::reply(stopped(true)), c.status});
        // Without servers the connect fails before its probe, so the check after the failure is
        // already the second status request and the script is one answer shorter.
        if (c.config.servers.empty())
            daemon->on("status", {FakeDaemon::reply(stopped(true)), c.status});
        daemon->on("connect", {c.connect});
        defaults->setBool("vpn_held_by_subscription", true);
        auto& vpn = make();
        ASSERT_TRUE(vpn.heldBySubscription());
        auto task = vpn.connect(c.config);
        clock.advance(1s);
        ASSERT_TRUE(task.isReady());
        // The state is failed in every case; only the two hold flags differ with the daemon's
        // answer.
        EXPECT_EQ(vpn.state().kind, StateKind::Failed);
        EXPECT_EQ(vpn.killSwitchHolding(), c.holding);
        EXPECT_EQ(vpn.heldBySubscription(), c.held);
        // The stored setting must follow the value in memory, since the next start reads the
        // setting.
        EXPECT_EQ(defaults->boolean("vpn_held_by_subscription"), c.held);
    }
}

TEST_F(VpnManagerTest, HoldForSubscriptionEnd) {
    daemon->on("status", {FakeDaemon::reply(running())});
    // One answer for each of the three holds below: block in place, success without a block, and
    // an unusable reply.
    daemon->on("hold",
               {FakeDaemon::reply({{"ok", true}, {"killswitch", true}}),
                FakeDaemon::reply({{"ok", true}}), FakeDaemon::error(ErrorKind::badResponse)});
    auto& vpn = make();
    core::Completion<bool> go;
    // A restart left waiting in its preparation, to show that the hold overrides it.
    auto restarting = vpn.restart("test", {[go] { return go.wait(); }, {}});
    ASSERT_TRUE(vpn.switching());
    auto held = vpn.holdForSubscriptionEnd();
    // Checked before settling: the switch ends with the call itself and not with the daemon's
    // reply.
    EXPECT_FALSE(vpn.switching());
    core::ManualClock::settle();
    ASSERT_TRUE(held.isReady());
    EXPECT_TRUE(QCoro::waitFor(held));
    EXPECT_EQ(vpn.state().kind, StateKind::Disconnected);
    EXPECT_TRUE(vpn.heldBySubscription());
    EXPECT_TRUE(vpn.isActive());
    EXPECT_EQ(defaults->boolean("vpn_held_by_subscription"), true);

    auto noBlock = vpn.holdForSubscriptionEnd();
    core::ManualClock::settle();
    // Success alone is not enough. The reply does not report the block, so the hold counts as
    // failed and both flags go down.
    EXPECT_FALSE(QCoro::waitFor(noBlock));
    EXPECT_FALSE(vpn.killSwitchHolding());
    EXPECT_FALSE(vpn.heldBySubscription());

    auto failing = vpn.holdForSubscriptionEnd();
    core::ManualClock::settle();
    EXPECT_FALSE(QCoro::waitFor(failing));
    // Counted over all three holds together; a second disconnect would fail here.
    EXPECT_EQ(daemon->count("disconnect"), 1u);
    EXPECT_EQ(vpn.state().kind, StateKind::Disconnected);
    // The restart that was overridden still has to end, and it does so without changing anything
    // checked above.
    go.set(false);
    core::ManualClock::settle();
    EXPECT_TRUE(restarting.isReady());
}

TEST_F(VpnManagerTest, HeldBlockIsInPlaceWhenTheStateTurnsDisconnected) {
    daemon->on("status", {FakeDaemon::reply(running())});
    daemon->on("hold", {FakeDaemon::reply({{"ok", true}, {"killswitch", true}})});
    auto& vpn = make();
    struct Seen {
        bool holding;
        bool held;
        bool active;
    };
    std::vector<Seen> seen;
    // Reads the flags inside the signal and not afterwards. If they were set after the state, a
    // listener would briefly see an inactive connection with no block, although the block is in
    // place.
    QObject::connect(&vpn, &VpnManager::stateChanged, [&] {
        if (vpn.state().kind == StateKind::Disconnected)
            seen.push_back({vpn.killSwitchHolding(), vpn.heldBySubscription(), vpn.isActive()});
    });
    QSignalSpy heldChanges(&vpn, &VpnManager::heldBySubscriptionChanged);
    auto held = vpn.holdForSubscriptionEnd();
    core::ManualClock::settle();
    ASSERT_TRUE(QCoro::waitFor(held));
    // Exactly one signal may show the disconnected state, so no earlier one with unfinished flags
    // can go unnoticed.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].holding);
    EXPECT_TRUE(seen[0].held);
    EXPECT_TRUE(seen[0].active);
    // The flag changes once and does not flip back and forth during the hold.
    EXPECT_EQ(heldChanges.count(), 1);
}

TEST_F(VpnManagerTest, ReloadAndSupportQueries) {
    daemon->on("status", {FakeDaemon::reply(stopped())});
    // The second reply mixes a text with a number in its lines. It must yield an empty list and
    // not just the lines that are texts.
    daemon->on("log", {FakeDaemon::reply({{"ok", true}, {"lines", {"a", "b"}}}),
                       FakeDaemon::reply({{"ok", true}, {"lines", {"a", 1}}})});
    auto& vpn = make();
    auto reload = vpn.reloadTunnel("no traffic");
    // With no tunnel up, the reload answers false by itself and sends nothing to the daemon.
    EXPECT_FALSE(QCoro::waitFor(reload));
    EXPECT_EQ(daemon->count("reload"), 0u);

    auto lines = vpn.singboxLog(80, true);
    EXPECT_THAT(QCoro::waitFor(lines), ElementsAre("a", "b"));
    auto mixed = vpn.daemonDetails(10);
    EXPECT_TRUE(QCoro::waitFor(mixed).empty());
    // Request 0 is the status of the adoption, so the two log requests are 1 and 2. Whole objects
    // are compared: "previous" belongs to the engine's log and "daemon" to the daemon's own, and
    // neither appears in the other.
    EXPECT_EQ(daemon->requests[1], (Json{{"cmd", "log"}, {"lines", 80}, {"previous", true}}));
    EXPECT_EQ(daemon->requests[2], (Json{{"cmd", "log"}, {"lines", 10}, {"daemon", true}}));
    auto status = vpn.daemonStatus();
    // The reply is handed on complete, with the version and kill switch members included.
    EXPECT_EQ(QCoro::waitFor(status), std::optional<Json>(stopped()));
}

}  // namespace
}  // namespace nimbra::vpn
