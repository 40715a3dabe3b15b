// The widget bridge over the real state object, against the local service and a scripted daemon,
// on virtual time: what it publishes, and how it carries out the widget's commands.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/Data/Settings/SettingsKeys.hpp"
#include "App/UI/WidgetBridge.hpp"
#include "tests/app/ConnectFixture.hpp"

namespace nimbra::shared {

// Exercises the bridge in both directions through a real group folder. Outward, attach() builds
// the bridge over a state object, a test changes that state, settle() carries the clock over the
// quiet period, and snapshot() or a direct read through the share shows what reached the folder.
// Inward, command() builds a widget command and sendAndWaitTaken() puts it in the slot and pumps
// events until it is gone; the test then looks at the state, the log and the daemon's requests.
// The test's share and the bridge's own use the same folder and manual clock. The printers make
// failed list comparisons readable.
void PrintTo(const WidgetShare::Location& location, std::ostream* out) {
    *out << location.encode().dump();
}

// GoogleTest finds PrintTo by argument-dependent lookup, so the printers have to stay in the
// namespace that encloses WidgetShare rather than in the test's own.
void PrintTo(const WidgetShare::Dns& dns, std::ostream* out) {
    *out << dns.encode().dump();
}

}  // namespace nimbra::shared

namespace nimbra::app {
namespace {

using namespace test;
using shared::WidgetShare;
using Action = WidgetShare::Command::Action;
using Snapshot = WidgetShare::Snapshot;
using Locations = std::vector<WidgetShare::Location>;

class WidgetBridgeTest : public ConnectFixture {
protected:
    // This body runs before any member or the base is destroyed, so the bridge goes while the spy,
    // the counter, the folder and the base fixture still exist.
    ~WidgetBridgeTest() override { bridge.reset(); }

    // Call it once the state is in the phase the test wants. The bridge gets a second WidgetShare
    // over the same group and clock, so what it writes can be read back through the fixture's
    // share.
    WidgetBridge& attach(AppState& vm) {
        bridge = std::make_unique<WidgetBridge>(WidgetBridge::Parts::from(vm), services,
                                                WidgetShare(group, clock), [this] { ++shown; });
        // The spy can only be made once the bridge exists, so a signal sent from the constructor
        // would not be counted.
        published = std::make_unique<QSignalSpy>(bridge.get(), &WidgetBridge::widgetsChanged);
        return *bridge;
    }

    // Published 500 ms after the change that was just made.
    void settle() {
        // Follows the bridge's constant, whereas the burst test spells out its milliseconds by
        // hand; a changed quiet period shows up there and not here.
        clock.advance(WidgetBridge::quietPeriod);
        core::ManualClock::settle();
    }

    // A missing or unreadable snapshot reads as a default one, whose flags are false. An
    // expectation of false therefore proves nothing by itself and needs a companion that a default
    // snapshot would fail.
    Snapshot snapshot() const {
        return share.read<Snapshot>(WidgetShare::snapshotKey).value_or(Snapshot{});
    }

    // Stamped with the test clock, so its age is zero until the clock moves. Without a location
    // the optional stays empty, which is not the same as "auto".
    WidgetShare::Command command(Action action, std::optional<std::string> location = {}) const {
        auto out = WidgetShare::Command::make(action, clock);
        out.location = std::move(location);
        return out;
    }

    // Looks for the file itself instead of taking the command, which would empty the slot. If the
    // group gives no folder, the fallback path makes the answer false.
    bool waiting() const {
        return std::filesystem::exists(group.existing().value_or("/nonexistent") /
                                       std::string(WidgetShare::commandKey));
    }

    // Sent as the widget does; the folder's watch hands it over without the clock moving.
    void sendAndWaitTaken(const WidgetShare::Command& sent) {
        // An ASSERT here leaves only this helper, not the calling test, so after a failure the
        // test runs on and may report further errors.
        ASSERT_TRUE(share.send(sent));
        ASSERT_TRUE(pumpUntil([&] { return !waiting(); }));
        // The slot empties when the command is taken, which need not be when it has been carried
        // out, so queued events get one more pass.
        QCoreApplication::processEvents();
    }

    // logged() counts partial matches: one test expects 2 for a text that one of its lines
    // continues with an id in brackets. So "widget: connect" is also found in the longer line
    // written when signed out.
    bool loggedLine(const std::string& line) { return logged(line) > 0; }

    // Declared before the share, which is built from it; members are initialised in declaration
    // order.
    shared::GroupFolder group{dir.path / "group"};
    WidgetShare share{group, clock};
    // Counts how often the bridge asked for the application to be shown.
    int shown = 0;
    std::unique_ptr<WidgetBridge> bridge;
    std::unique_ptr<QSignalSpy> published;
};

TEST_F(WidgetBridgeTest, ABurstOfChangesIsPublishedOnce500MsAfterItsLast) {
    auto& vm = ready();
    attach(vm);
    clock.advance(2s);
    EXPECT_EQ(published->count(), 0) << "nothing is published before a change";

    vm.account.storeServerChoice("de-fra-1");
    clock.advance(300ms);
    bridge->noteSettingsChanged();
    clock.advance(300ms);
    vm.connection.storePortHopping(true);
    // The changes came at 0, 300 and 600 ms. Each restarts the wait, so publishing is due at 600 +
    // 500 = 1100 ms: 499 ms from here is one short, and the next millisecond completes it.
    clock.advance(499ms);
    EXPECT_EQ(published->count(), 0);
    clock.advance(1ms);
    EXPECT_EQ(published->count(), 1);
    EXPECT_EQ(snapshot().serverName, "Germany");

    // The same state again stores nothing and tells the widgets nothing.
    bridge->noteSettingsChanged();
    clock.advance(2s);
    EXPECT_EQ(published->count(), 1);

    // A setting changed elsewhere reaches the widgets without being pointed out.
    services.appSettings.setKillSwitch(true);
    // No noteSettingsChanged() comes before this, so the bridge must have noticed the setting
    // itself.
    settle();
    EXPECT_EQ(published->count(), 2);
    EXPECT_TRUE(snapshot().killSwitch);
    services.appSettings.setAutoConnect(true);
    settle();
    EXPECT_EQ(published->count(), 3);
    EXPECT_TRUE(snapshot().autoConnect);
}

TEST_F(WidgetBridgeTest, TheSnapshotFollowsTheTunnelAndTheChosenServer) {
    auto& vm = ready();
    attach(vm);
    struct Case {
        std::optional<std::string> server;
        std::optional<std::string> name, label;
    };
    // The first three cases give a name and a label; in the last two both stay unset. The unknown
    // id follows the automatic case, and neither may keep the name of an earlier server.
    const Case cases[] = {
        {"de-fra-1", "Germany", "Vless"},
        {"se-sto-1", "Sweden", "Hysteria2"},
        {"wg-zurich", "Switzerland", "Wireguard"},
        // Automatic, and a choice the subscription no longer holds.
        {std::nullopt, std::nullopt, std::nullopt},
        {"gone-1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.value_or("auto"));
        vm.account.storeServerChoice(c.server);
        settle();
        const auto got = snapshot();
        EXPECT_EQ(got.serverName, c.name);
        EXPECT_EQ(got.protocolName, c.label);
        EXPECT_FALSE(got.connected);
        EXPECT_TRUE(got.signedIn);
        EXPECT_EQ(got.language, "en");
        ASSERT_TRUE(got.account);
        EXPECT_EQ(got.account->devicesLabel, text("footer_devices"));
        EXPECT_FALSE(got.account->trafficFraction);
    }

    vm.account.storeServerChoice("de-fra-1");
    // The reply takes 1 s, longer than the 500 ms quiet period, so a snapshot can be published
    // while the tunnel is still connecting. With an immediate reply that state would be over
    // before settle() ends.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}}, 1s)});
    vm.connection.startConnect();
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Connecting; }, 10ms));
    settle();
    // The widget's flag is already true while connecting; only the start time tells the two states
    // apart.
    EXPECT_TRUE(snapshot().connected);
    EXPECT_FALSE(snapshot().since) << "no start time while connecting";
    ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Connected; }));
    settle();
    EXPECT_TRUE(snapshot().connected);
    EXPECT_EQ(snapshot().since, vm.vpn().state().since);
}

TEST_F(WidgetBridgeTest, LocationsCarryTheProtocolLabelAndTheDnsListItsTitles) {
    auto& vm = ready();
    attach(vm);
    // Attaching alone publishes nothing, so a change has to be announced before there is a list to
    // read.
    bridge->noteSettingsChanged();
    settle();
    // The locked server is not offered.
    EXPECT_EQ(share.read<Locations>(WidgetShare::locationsKey),
              (Locations{
                  {"de-fra-1", "Germany", "Vless"},
                  {"nl-ams-1", "Netherlands", "Vmess"},
                  {"fi-hel-1", "Finland", "Trojan"},
                  {"pl-waw-1", "Poland", "Shadowsocks"},
                  {"se-sto-1", "Sweden", "Hysteria2"},
                  {"wg-zurich", "Switzerland", "Wireguard"},
              }));
    // Written out by hand, not derived from the catalog, so a change to an entry or to the order
    // has to be made here as well.
    const std::vector<WidgetShare::Dns> dns = {
        {"google-doh", "Google · DoH", "8.8.8.8, 8.8.4.4"},
        {"cloudflare-doh", "Cloudflare · DoH", "1.1.1.1, 1.0.0.1"},
        {"google-dot", "Google · DoT", "8.8.8.8, 8.8.4.4"},
        {"cloudflare-dot", "Cloudflare · DoT", "1.1.1.1, 1.0.0.1"},
        {"yandex-dot", "Yandex · DoT", "77.88.8.8, 77.88.8.1"},
        {"google-dou", "Google · DoU", "8.8.8.8, 8.8.4.4"},
        {"cloudflare-dou", "Cloudflare · DoU", "1.1.1.1, 1.0.0.1"},
        {"yandex-dou", "Yandex · DoU", "77.88.8.8, 77.88.8.1"},
    };
    EXPECT_EQ(share.read<std::vector<WidgetShare::Dns>>(WidgetShare::dnsKey), dns);
    data::DnsResolverSpec other;
    // Mixed case on purpose: each word gets a capital and the rest is lowered, so "quad NINE"
    // becomes "Quad Nine".
    other.provider = "quad NINE";
    other.transport = data::DnsTransport::dot;
    EXPECT_EQ(WidgetBridge::dnsTitle(other), "Quad Nine · DoT");
}

TEST_F(WidgetBridgeTest, ATrialPlanCarriesItsShareOfTheQuota) {
    auto& vm = ready();
    attach(vm);
    const Json servers = Json::array({server("se-1", {{"type", "vless"}})});
    // The share is used divided by limit: 25 of 100 gives 0.25, and 150 of 100 is capped at 1.0. A
    // missing used value counts as 0. A limit of 0 gives no share, so nothing is divided by it,
    // and neither does a plan that is not a trial.
    const std::pair<Json, std::optional<double>> cases[] = {
        {{{"is_trial", true}, {"traffic_limit_mb", 100}, {"traffic_used_mb", 150}}, 1.0},
        {{{"is_trial", true}, {"traffic_limit_mb", 100}, {"traffic_used_mb", 25}}, 0.25},
        {{{"is_trial", true}, {"traffic_limit_mb", 100}}, 0.0},
        {{{"is_trial", true}, {"traffic_limit_mb", 0}, {"traffic_used_mb", 5}}, std::nullopt},
        {{{"is_trial", false}, {"traffic_limit_mb", 100}, {"traffic_used_mb", 5}}, std::nullopt},
    };
    for (const auto& [plan, fraction] : cases) {
        SCOPED_TRACE(plan.dump());
        serveServers(servers, plan);
        // Awaited, so the new plan is in the state before the quiet period is run down; the
        // refresh itself counts as a change.
        await(vm.account.refreshSubscription());
        settle();
        ASSERT_TRUE(snapshot().account);
        EXPECT_EQ(snapshot().account->trafficFraction, fraction);
    }
}

TEST_F(WidgetBridgeTest, SignedOutThereIsNoAccountAndNoLocationButStillTheDnsList) {
    auto& vm = make();
    await(vm.sessionController.bootstrap());
    ASSERT_NE(vm.root.phase(), Phase::Main);
    attach(vm);
    bridge->noteSettingsChanged();
    settle();
    // Nothing published would look signed out too. The list comparison below settles it, because
    // an absent list does not equal an empty one.
    const auto got = snapshot();
    EXPECT_FALSE(got.signedIn);
    EXPECT_FALSE(got.account);
    EXPECT_EQ(share.read<Locations>(WidgetShare::locationsKey), Locations{});
    EXPECT_EQ(share.read<std::vector<WidgetShare::Dns>>(WidgetShare::dnsKey)->size(),
              data::DnsCatalog::all().size());
}

TEST_F(WidgetBridgeTest, ConnectAppliesThePresetAndConnects) {
    auto& vm = ready();
    // Starts from another server, so the switch to the one in the command is visible.
    vm.account.storeServerChoice("de-fra-1");
    attach(vm);
    auto sent = command(Action::connect, "wg-zurich-8f2a");  // the retired form of "wg-zurich"
    sent.killSwitch = true;
    sent.dnsId = "cloudflare-dot";
    sent.portHopping = true;
    sendAndWaitTaken(sent);

    EXPECT_EQ(vm.account.selectedServerId(), "wg-zurich");
    // Checked in the settings store as well as in the state, since the choice must be stored and
    // not merely held in memory.
    EXPECT_EQ(settings->string(keys::selectedServerKey), "wg-zurich");
    EXPECT_EQ(settings->boolean(keys::killSwitchKey), true);
    EXPECT_EQ(vm.connection.dnsResolverId(), "cloudflare-dot");
    EXPECT_TRUE(vm.connection.portHopping());
    for (const char* line : {"widget: connect", "widget: location manual", "widget: kill switch on",
                             "widget: dns cloudflare-dot", "widget: port hopping on"})
        EXPECT_TRUE(loggedLine(line)) << line;
    ASSERT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Connected; }));
    // Applying four settings along with the connect must still lead to a single request.
    EXPECT_EQ(connectRequests().size(), 1u);
    settle();
    EXPECT_TRUE(snapshot().killSwitch);
}

TEST_F(WidgetBridgeTest, ConnectToAutomaticClearsTheChoice) {
    auto& vm = ready();
    vm.account.storeServerChoice("de-fra-1");
    attach(vm);
    // "auto" is a word of the command, not a server id: it removes the stored key and is not
    // itself stored.
    sendAndWaitTaken(command(Action::connect, "auto"));
    EXPECT_FALSE(vm.account.selectedServerId());
    EXPECT_FALSE(settings->contains(keys::selectedServerKey));
    EXPECT_TRUE(loggedLine("widget: location auto"));
    EXPECT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Connected; }));
}

TEST_F(WidgetBridgeTest, ConnectIgnoresWhatIsNotOfferedAndStillConnects) {
    auto& vm = ready();
    vm.account.storeServerChoice("de-fra-1");
    attach(vm);
    // A locked server, then one nobody knows.
    for (const char* location : {"us-nyc-1", "nowhere\n1"}) {
        SCOPED_TRACE(location);
        auto sent = command(Action::connect, location);
        sent.dnsId = "example-doh";
        sendAndWaitTaken(sent);
        EXPECT_EQ(vm.account.selectedServerId(), "de-fra-1");
        EXPECT_EQ(vm.connection.dnsResolverId(), data::DnsCatalog::kDefaultId);
        EXPECT_TRUE(
            runWithRequests([&] { return vm.vpn().connectionState() == State::Connected; }));
        // The next round must start disconnected, because a connect that arrives while connected
        // only stores its preset.
        stopTunnel(vm);
    }
    // Counts both rounds, and the text matches with or without the id that follows it.
    EXPECT_EQ(logged("widget: location not offered, ignored"), 2);
    EXPECT_TRUE(loggedLine("widget: location not offered, ignored (nowhere?1)"));
    EXPECT_EQ(logged("widget: location manual"), 0);
    EXPECT_EQ(logged("widget: dns"), 0);
}

TEST_F(WidgetBridgeTest, ConnectWhileConnectedStoresThePresetForTheNextConnection) {
    auto& vm = connectedTo("de-fra-1");
    attach(vm);
    // The connection made by connectedTo() has already left requests with the daemon, so only
    // those after this mark are compared.
    const auto sentBefore = daemon->requests.size();
    auto sent = command(Action::connect, "se-sto-1");
    sent.dnsId = "yandex-dou";
    sent.portHopping = true;
    sent.killSwitch = false;
    sendAndWaitTaken(sent);
    EXPECT_EQ(vm.account.selectedServerId(), "se-sto-1");
    EXPECT_EQ(vm.connection.dnsResolverId(), "yandex-dou");
    EXPECT_TRUE(loggedLine("widget: kill switch off"));
    // Gives a reconnect time to show itself; the empty command list means something only after
    // this wait.
    advanceQuietly(10s);
    EXPECT_EQ(commandsFrom(sentBefore), std::vector<std::string>{});
    EXPECT_EQ(vm.vpn().connectionState(), State::Connected);
}

TEST_F(WidgetBridgeTest, SwitchLocationMovesOnlyAConnectedTunnelToAnOfferedServer) {
    auto& vm = connectedTo("de-fra-1");
    attach(vm);
    auto from = daemon->requests.size();
    sendAndWaitTaken(command(Action::switchLocation, "nowhere"));
    // No location at all: it is logged like the others but moves nothing, unlike "auto" further
    // down.
    sendAndWaitTaken(command(Action::switchLocation));
    advanceQuietly(5s);
    EXPECT_EQ(vm.account.selectedServerId(), "de-fra-1");
    EXPECT_EQ(commandsFrom(from), std::vector<std::string>{});
    EXPECT_EQ(logged("widget: switchLocation"), 2);
    EXPECT_TRUE(loggedLine("widget: location not offered, ignored (nowhere)"));

    // Marks the event log before the command, so that the earlier connection's event does not
    // count as the new one.
    const auto entries = services.events.entries().size();
    sendAndWaitTaken(command(Action::switchLocation, "auto"));
    EXPECT_FALSE(vm.account.selectedServerId());
    // Connected is already true before the switch begins, so that check alone could end the wait
    // at once. The end of switching and a new connected event are needed too.
    ASSERT_TRUE(runWithRequests([&] {
        return vm.vpn().connectionState() == State::Connected && !vm.vpn().switching() &&
               connectedEventSince(entries);
    }));
    // The mark is still the one from the start of the test, so this also shows again that the two
    // ignored commands sent nothing.
    EXPECT_EQ(commandsFrom(from), (std::vector<std::string>{"disconnect", "connect"}));

    // Not connected: nothing moves.
    stopTunnel(vm);
    // Stopping the tunnel talks to the daemon, so the mark is set again afterwards.
    from = daemon->requests.size();
    sendAndWaitTaken(command(Action::switchLocation, "se-sto-1"));
    advanceQuietly(3s);
    // Unlike connect, which stores its location for later, a switch without a tunnel leaves the
    // choice as it was.
    EXPECT_FALSE(vm.account.selectedServerId());
    EXPECT_EQ(commandsFrom(from), std::vector<std::string>{});
}

TEST_F(WidgetBridgeTest, DisconnectStopsTheTunnel) {
    auto& vm = connectedTo(std::nullopt);
    attach(vm);
    sendAndWaitTaken(command(Action::disconnect));
    EXPECT_TRUE(loggedLine("widget: disconnect"));
    EXPECT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
}

TEST_F(WidgetBridgeTest, ACommandWaitsWhileTheSessionIsCheckedAndIsTakenByThePoll) {
    daemon->on(
        "status",
        {FakeDaemon::reply({{"ok", true}, {"running", false}, {"daemon_version", "0.1.18"}})});
    // The session must be stored before the state object is made; that is what starts it in the
    // session check.
    storeSession();
    auto& vm = make();
    ASSERT_EQ(vm.root.phase(), Phase::CheckingSession);
    attach(vm);
    ASSERT_TRUE(share.send(command(Action::connect, "auto")));
    // Well past the watch and several polls.
    clock.advance(10s);
    QCoreApplication::processEvents();
    // Still in its slot after 10 s, and well under the 60 s at which a command becomes too old to
    // take.
    EXPECT_TRUE(waiting());

    await(vm.sessionController.bootstrap());
    ASSERT_EQ(vm.root.phase(), Phase::Main);
    vm.refresh.stopPolling();
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}})});
    // Reaching the main phase does not take the command by itself. The file has not changed since,
    // so the next poll has to find it.
    EXPECT_TRUE(waiting());
    clock.advance(WidgetBridge::pollPeriod);
    EXPECT_FALSE(waiting());
    EXPECT_TRUE(loggedLine("widget: connect"));
    EXPECT_TRUE(runWithRequests([&] { return vm.vpn().connectionState() == State::Connected; }));
}

TEST_F(WidgetBridgeTest, SignedOutACommandOpensTheAppAndChangesNothing) {
    // Set to the opposite of what the command asks, so that applying any part of the command would
    // be seen.
    services.appSettings.setKillSwitch(true);
    auto& vm = make();
    await(vm.sessionController.bootstrap());
    ASSERT_TRUE(vm.root.phase() == Phase::Auth || vm.root.phase() == Phase::Onboarding);
    attach(vm);
    auto sent = command(Action::connect, "auto");
    sent.killSwitch = false;
    sent.dnsId = "yandex-dou";
    sendAndWaitTaken(sent);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(loggedLine("widget: connect — not signed in, opening the app"));
    EXPECT_EQ(settings->boolean(keys::killSwitchKey), true);
    EXPECT_EQ(vm.connection.dnsResolverId(), data::DnsCatalog::kDefaultId);
    advanceQuietly(3s);
    EXPECT_TRUE(connectRequests().empty());
}

TEST_F(WidgetBridgeTest, AnOpenFolderIsNeitherWrittenNorRead) {
    auto& vm = ready();
    // Sent while the folder is still private, because sending into an open one is refused.
    ASSERT_TRUE(share.send(command(Action::connect, "auto")));
    const auto path = dir.path / "group";
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    attach(vm);
    bridge->noteSettingsChanged();
    settle();
    // With this step the poll has had its turn as well as the quiet period, so both reading and
    // writing had their chance.
    clock.advance(WidgetBridge::pollPeriod);
    EXPECT_EQ(published->count(), 0);
    EXPECT_FALSE(std::filesystem::exists(path / std::string(WidgetShare::snapshotKey)));
    EXPECT_TRUE(std::filesystem::exists(path / std::string(WidgetShare::commandKey)));
    EXPECT_TRUE(connectRequests().empty());
}

}  // namespace
}  // namespace nimbra::app
