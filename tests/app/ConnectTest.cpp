// Connect, disconnect, the server choice, the restarts and the flag prefetch of the state object.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/Core/Completion.hpp"
#include "App/Data/Models/EndpointsProvider.hpp"
#include "App/Data/Settings/SettingsKeys.hpp"
#include "App/VPN/SplitTunnelRules.hpp"
#include "tests/app/ConnectFixture.hpp"

namespace nimbra::app {
namespace {

using namespace test;

// Every id here must have an outbound in the document sent to the daemon, whichever server is
// selected. The locked "us-nyc-1" is left out because the first test expects it to be missing.
const std::vector<std::string> demoServerIds = {"de-fra-1", "nl-ams-1", "fi-hel-1",
                                                "pl-waw-1", "se-sto-1", "wg-zurich"};

// Searches from the back, so the newest entry of the kind wins when there are several. The entry
// is returned as a copy, which lets callers pass the temporary list from entriesFrom. An empty
// result counts as false, so the call can serve as a wait condition.
std::optional<data::EventLog::Entry> lastOf(const std::vector<data::EventLog::Entry>& entries,
                                            EventKind kind) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->kind == kind) return *it;
    return std::nullopt;
}

using ConnectTest = ConnectFixture;

// All cases run on one model, each with a full connect and stop, so a case must undo the settings
// of the one before it. The selection shows in route.final, while the settings show in the
// request, the resolver, the ports and the split fingerprint.
TEST_F(ConnectTest, ConnectHandsTheStoredSettingsToTheDaemonAndJournalsTheChoice) {
    auto& vm = ready();
    struct Case {
        const char* name;
        std::optional<std::string> selected;
        bool settingsOn;
        std::string journalled;
        std::string routed;
    };
    const std::vector<Case> cases = {
        {"automatic with every setting at its default", std::nullopt, false, "Automatic", "auto"},
        {"a listed server with every setting on", "se-sto-1", true, "Sweden", "se-sto-1"},
        // The id still goes to the connection layer, which falls back to the automatic choice.
        {"an id the list no longer holds", "gone", false, "Automatic", "auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.settingsOn) {
            settings->setBool(keys::killSwitchKey, true);
            settings->setString(keys::dnsResolverKey, "cloudflare-dot");
            settings->setBool(keys::portHoppingKey, true);
            services.appSettings.setSplitTunnel(
                {true, data::SplitTunnel::Mode::exclude, {{"/usr/bin/firefox", "Firefox", {}}}});
        } else {
            // The third case follows the one that turns everything on, so the keys are removed to
            // bring back the defaults. Without this, "gone" would be tested with the kill switch
            // and the other settings still on.
            for (const auto key : {keys::killSwitchKey, keys::dnsResolverKey, keys::portHoppingKey,
                                   std::string_view("split_tunnel")})
                settings->remove(key);
        }
        // Chosen while disconnected: stored, nothing journalled, nothing sent.
        const auto entries = journal().size();
        // Both counts are taken anew in each case, because the journal and the request list keep
        // growing over the loop.
        const auto sent = daemon->requests.size();
        vm.connection.selectServer(c.selected);
        EXPECT_EQ(settings->string(keys::selectedServerKey), c.selected);
        EXPECT_EQ(journal().size(), entries);
        EXPECT_EQ(daemon->requests.size(), sent);

        await(vm.connection.connect());
        ASSERT_EQ(vm.vpn().connectionState(), State::Connected);

        const auto request = connectRequests().back();
        const Json& document = request["config"];
        // The whole list goes into the document, not just the selected server. This holds for the
        // automatic choice and for "gone" too.
        for (const auto& id : demoServerIds) EXPECT_FALSE(outbound(document, id).is_null()) << id;
        EXPECT_TRUE(outbound(document, "us-nyc-1").is_null()) << "a locked server";
        // The kill switch travels beside the config in the request, not inside it.
        EXPECT_EQ(request["kill_switch"], c.settingsOn);
        EXPECT_EQ(document["route"]["final"], c.routed);
        const Json& resolver = document["dns"]["servers"][0];
        // With no resolver stored, the first DNS server is an HTTPS one at 8.8.8.8. The stored
        // "cloudflare-dot" turns it into a TLS one at 1.1.1.1.
        EXPECT_EQ(resolver["type"], c.settingsOn ? "tls" : "https");
        EXPECT_EQ(resolver["server"], c.settingsOn ? "1.1.1.1" : "8.8.8.8");
        EXPECT_EQ(outbound(document, "se-sto-1").contains("server_ports"), c.settingsOn);
        // The key may be absent when split tunnelling is off, so a missing value is read as false.
        EXPECT_EQ(document["route"].value("find_process", false), c.settingsOn);
        // The fingerprint joins the mode and the application path with a bar, here
        // "exclude|/usr/bin/firefox", and is plain "off" without split tunnelling.
        EXPECT_EQ(vm.connection.appliedSplitFingerprint(),
                  c.settingsOn ? "exclude|/usr/bin/firefox" : "off");

        const auto connecting = lastOf(entriesFrom(entries), EventKind::connecting);
        ASSERT_TRUE(connecting);
        EXPECT_EQ(connecting->arg, c.journalled);
        // The stored choice survives the fallback: for "gone" the journal says "Automatic", yet
        // the account still holds "gone".
        EXPECT_EQ(vm.account.selectedServerId(), c.selected);
        EXPECT_TRUE(vm.health.connectionVerifying());
        // The next case has to choose its server with the tunnel down. On a connected tunnel the
        // same call would journal at once and start a switch.
        stopTunnel(vm);
    }
}

// Reaching the connected state and journalling it are two steps: the connected entry is waited for
// separately, and by then the exit address is known and the verifying flag is down.
TEST_F(ConnectTest, AConnectedTunnelLooksUpItsExitAddressAndJournalsItOnce) {
    auto& vm = ready();
    const auto entries = journal().size();
    await(vm.connection.connect());
    ASSERT_EQ(vm.vpn().connectionState(), State::Connected);
    // A plain await is not enough here, since the connect finishes before the exit lookup does.
    ASSERT_TRUE(
        runWithRequests([&] { return lastOf(entriesFrom(entries), EventKind::connected); }));
    EXPECT_TRUE(vm.health.externalIP());
    EXPECT_FALSE(vm.health.connectionVerifying());
    const auto kinds = kindsOf(entriesFrom(entries));
    // Comparing the whole list also catches a second connected entry, which a search for the kind
    // would miss.
    EXPECT_EQ(kinds, (std::vector{EventKind::connecting, EventKind::connected}));
    EXPECT_EQ(daemon->count("connect"), 1u);
}

// Once the backend has answered with a gate and the model holds no subscription, a connect may ask
// the backend again but must not fall back to the cache. It ends without a toast, a journal entry
// or a daemon request.
TEST_F(ConnectTest, AGateWithNothingHeldSkipsTheCacheAndEndsSilentlyAfterTheRefresh) {
    auto& vm = ready();
    // Copied before the refusal, because the refused refresh leaves the model without a
    // subscription and the cache is filled from this copy later.
    const auto held = *vm.account.subscriptionData();
    auto unpaid = answering("backend", "GET", subscriptionPath, 402);
    // The code inside the error object is what the account then reports as its gate.
    unpaid.body =
        Json{{"error", {{"code", "subscription_unpaid"}, {"message", "scripted"}}}}.dump();
    unpaid.contentType = "application/json";
    service->setRules({unpaid}, false);
    await(vm.account.refreshSubscription());
    ASSERT_EQ(vm.account.subscriptionGate(), "subscription_unpaid");
    ASSERT_FALSE(vm.account.hasSubscription());
    // A cache that would connect if it were read.
    services.cache.saveSubscription(held);
    ASSERT_TRUE(services.cache.validSubscription());
    const auto refreshes = subscriptionRequests();
    const auto entries = journal().size();

    await(vm.connection.connect());

    // Exactly one more request shows that the connect did try the backend and gave up on its
    // answer, not before it.
    EXPECT_EQ(subscriptionRequests(), refreshes + 1);
    EXPECT_FALSE(vm.account.hasSubscription());
    EXPECT_EQ(daemon->count("connect"), 0u);
    EXPECT_EQ(journal().size(), entries);
    EXPECT_FALSE(vm.root.toast());
}

// The three cases share one model and run in order. Each must raise exactly one error toast, but
// only a connect that got as far as the daemon leaves journal entries.
TEST_F(ConnectTest, ConnectsThatCannotGoAheadSayWhyOnce) {
    auto& vm = ready();
    // Taken before any script changes what the service returns, so that the first and third cases
    // can serve a working list again.
    const Json demo = vm.account.subscriptionData()->encode()["servers"];
    struct Case {
        const char* name;
        std::function<void()> script;
        // The expected text is a function because it is looked up after the connect. The traffic
        // title comes from the account, which knows of the used-up traffic only after the refresh.
        std::function<std::string()> toast;
        std::vector<EventKind> journalled;
    };
    const std::vector<Case> cases = {
        {"traffic used up",
         [&] {
             // Usage equal to the limit already counts as used up: 1000 of 1000 MB stops the
             // connect before the daemon is asked, although the servers themselves are fine.
             serveServers(
                 demo,
                 Json{{"is_trial", true}, {"traffic_limit_mb", 1000}, {"traffic_used_mb", 1000}});
         },
         [&] { return vm.account.trafficGateTitle(); },
         {}},
        {"only a locked server",
         [&] {
             // A locked server is never offered as an outbound, so a list with nothing else in it
             // has no server to connect to.
             auto locked = server("locked", Json{{"type", "vless"}, {"server", "203.0.113.1"}});
             locked["locked"] = true;
             serveServers(Json::array({locked}));
         },
         [&] { return text("err_no_servers"); },
         {}},
        {"the daemon refuses",
         [&] {
             serveServers(demo);
             daemon->on("connect",
                        {FakeDaemon::reply({{"ok", false}, {"error", "tun_setup_failed"}})});
         },
         // The failure banner's title: a code without texts of its own gets the generic one.
         [&] { return text("banner_conn_error_title"); },
         {EventKind::connecting, EventKind::failed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        await(vm.account.refreshSubscription());
        // Dismissed before the spy is attached, so neither a toast left by the previous case nor
        // its removal is counted.
        vm.root.dismissToast();
        const auto entries = journal().size();
        QSignalSpy toasts(&vm.root, &RootState::toastChanged);

        await(vm.connection.connect());

        EXPECT_NE(vm.vpn().connectionState(), State::Connected);
        ASSERT_EQ(toasts.count(), 1);
        ASSERT_TRUE(vm.root.toast());
        EXPECT_EQ(vm.root.toast()->kind, ToastMessage::Kind::Error);
        EXPECT_EQ(vm.root.toast()->text.toStdString(), c.toast());
        EXPECT_EQ(kindsOf(entriesFrom(entries)), c.journalled);
    }
    // The total over all three cases: the first two never reach the daemon, and the refused
    // connect is not tried again.
    EXPECT_EQ(daemon->count("connect"), 1u);
}

// A stop must also work while the connect is still waiting for the backend. The connect task ends,
// but the refresh it started is allowed to finish and store its result.
TEST_F(ConnectTest, AStopDuringTheRefreshEndsTheConnectBeforeAnythingIsBuilt) {
    auto& vm = ready();
    // The model and the cache are both emptied, so the connect has to wait for the delayed refresh
    // and the stop can land inside that wait.
    vm.account.setSubscriptionData(std::nullopt);
    services.cache.clearSubscription();
    service->setRules({delayed("backend", "GET", subscriptionPath, 300)}, false);
    const auto refreshes = subscriptionRequests();
    const auto entries = journal().size();

    auto connecting = vm.connection.connect();
    // Waits until the service has received the request. An earlier stop would test a connect that
    // had not yet begun its refresh.
    ASSERT_TRUE(pumpUntil([&] { return subscriptionRequests() == refreshes + 1; }));
    vm.connection.disconnect();
    ASSERT_TRUE(pumpUntil([&] { return connecting.isReady(); }));

    EXPECT_TRUE(vm.account.hasSubscription()) << "the refresh itself still lands";
    EXPECT_EQ(daemon->count("connect"), 0u);
    EXPECT_EQ(journal().size(), entries);
    EXPECT_FALSE(vm.root.toast());
}

// The daemon has taken the connect request but holds its answer back for 30 s. The stop must end
// the waiting task itself and leave no exit lookup or watch behind.
TEST_F(ConnectTest, AStopDuringAHangingDaemonConnectLeavesNoFollowUps) {
    auto& vm = ready();
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}}, 30s)});
    const auto entries = journal().size();
    auto connecting = vm.connection.connect();
    ASSERT_TRUE(pumpUntil([&] { return daemon->count("connect") == 1; }));

    vm.connection.disconnect();
    // The limit of 1 s is far below the 30 s reply, so the task can only end in time because of
    // the stop.
    ASSERT_TRUE(runUntil([&] { return connecting.isReady(); }, 1s));
    // Long enough for the exit lookup and the first probes of a watch.
    advanceQuietly(200s);

    EXPECT_EQ(vm.vpn().connectionState(), State::Disconnected);
    EXPECT_EQ(addressLookups(), 0u);
    EXPECT_FALSE(vm.health.externalIP());
    EXPECT_FALSE(vm.health.connectionVerifying());
    // The connected kind is absent: the journal goes straight from connecting to disconnected.
    EXPECT_EQ(kindsOf(entriesFrom(entries)),
              (std::vector{EventKind::connecting, EventKind::disconnected}));
}

// The file key is stripped from the outbound on each connect, while the log line about it is
// written only the first time.
TEST_F(ConnectTest, KeysThatNameLocalFilesNeverReachTheDaemonAndAreLoggedOnce) {
    auto& vm = ready();
    // Only certificate_path names a local file. The server_name beside it is there to show that
    // the rest of the tls object is kept.
    serveServers(Json::array({server("sealed", Json{{"type", "vless"},
                                                    {"server", "203.0.113.5"},
                                                    {"server_port", 443},
                                                    {"tls",
                                                     {{"enabled", true},
                                                      {"server_name", "sealed.example"},
                                                      {"certificate_path", "/etc/shadow"}}}})}));
    await(vm.account.refreshSubscription());
    const std::string line =
        "vpn: outbound key dropped, it names a local file (sealed: tls.certificate_path)";

    // The second round repeats the connect with the same list, so it would expose both a key that
    // slips through later and a repeated log line.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        await(vm.connection.connect());
        ASSERT_EQ(vm.vpn().connectionState(), State::Connected);
        const Json sent = outbound(lastDocument(), "sealed");
        // The outbound helper gives null for an id it cannot find, so this has to stop the test
        // before the tls keys of a missing server are read.
        ASSERT_TRUE(sent.is_object());
        EXPECT_FALSE(sent["tls"].contains("certificate_path"));
        EXPECT_EQ(sent["tls"]["server_name"], "sealed.example");
        EXPECT_EQ(logged(line), 1);
        stopTunnel(vm);
    }
    // Counts by the common start of the line, so a second drop logged with other details would
    // show up as well.
    EXPECT_EQ(logged("vpn: outbound key dropped"), 1);
}

// Checks the order of the steps by listening to the signals. The stop counter and the journal
// entry send no signal to this trace, so they are checked when the first signal arrives.
TEST_F(ConnectTest, DisconnectStopsEverythingInItsOrder) {
    auto& vm = ready();
    await(vm.connection.connect());
    ASSERT_TRUE(vm.health.connectionVerifying());
    const auto stops = vm.connection.stopRequests();
    const auto entries = journal().size();

    // What each step leaves behind, seen from the signals in the order they come.
    std::vector<std::string> trace;
    // The connections end with this object. It is declared after the trace and so destroyed before
    // it, which keeps a late signal from writing to a list that is gone.
    QObject watching;
    const auto note = [&](std::string what) {
        // The first signal must find the counter raised and the journal entry written, so both
        // come before the health flags and the tunnel state change.
        if (trace.empty()) {
            EXPECT_EQ(vm.connection.stopRequests(), stops + 1);
            EXPECT_EQ(kindsOf(entriesFrom(entries)), std::vector{EventKind::disconnected});
        }
        trace.push_back(std::move(what));
    };
    QObject::connect(&vm.health, &TunnelHealth::connectionBrokenChanged, &watching,
                     [&] { note("broken"); });
    // Any state other than Disconnecting is noted as "state", a word the expected list does not
    // contain, so a wrong transition fails the comparison.
    QObject::connect(&vm.vpn(), &vpn::VpnManager::stateChanged, &watching, [&] {
        note(vm.vpn().connectionState() == State::Disconnecting ? "stopping" : "state");
    });
    QObject::connect(&vm.health, &TunnelHealth::externalIPChanged, &watching,
                     [&] { note("address"); });
    QObject::connect(&vm.health, &TunnelHealth::dnsBrokenChanged, &watching, [&] { note("dns"); });
    QObject::connect(&vm.health, &TunnelHealth::connectionVerifyingChanged, &watching,
                     [&] { note("verifying"); });

    // Holding the reply for a second keeps the tunnel in Disconnecting while the trace is
    // compared. The later change to Disconnected is therefore not part of the list.
    daemon->on("disconnect", {FakeDaemon::reply({{"ok", true}}, 1s)});
    vm.connection.disconnect();
    // Compared without running the event loop first, so the five steps must all happen inside the
    // disconnect call itself.
    EXPECT_EQ(trace,
              (std::vector<std::string>{"broken", "stopping", "address", "dns", "verifying"}));
    EXPECT_FALSE(vm.health.connectionVerifying());

    // The exit lookup and the watch were cancelled: nothing of theirs comes later.
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    advanceQuietly(200s);
    EXPECT_EQ(addressLookups(), 0u);
    EXPECT_FALSE(vm.health.externalIP());
    EXPECT_EQ(kindsOf(entriesFrom(entries)), std::vector{EventKind::disconnected});

    // Nothing up: a second stop journals nothing but still counts.
    vm.connection.disconnect();
    EXPECT_EQ(vm.connection.stopRequests(), stops + 2);
    EXPECT_EQ(journal().size(), entries + 1);
}

// Starts the switch tests from one common point: a tunnel that is up on the automatic choice, a
// stop slow enough to be observed, and a record of the switching flag at each state change.
class ServerSwitchTest : public ConnectFixture {
protected:
    // Connected (Automatic) with the exit address found; the daemon takes a second to stop.
    AppState& connected() {
        auto& vm = connectedTo(std::nullopt);
        daemon->on("disconnect", {FakeDaemon::reply({{"ok", true}}, 1s)});
        // Recording begins only after the first connect, during which the flag need not be raised.
        // The list then holds only what the switch causes.
        recordSwitching(vm);
        return vm;
    }

    // The first connect belongs to the set-up, so the switch's own is the second. The state alone
    // would not do, since the tunnel is still Connected before the switch begins, and the flag
    // must have fallen as well.
    bool switchDone(AppState& vm) {
        return daemon->count("connect") == 2 && vm.vpn().connectionState() == State::Connected &&
               !vm.vpn().switching();
    }
};

// A choice on a connected tunnel works in two parts. The setting, the journal entry and the
// clearing of the old exit address happen within the call; the stop and the new connect follow in
// a later turn of the event loop.
TEST_F(ServerSwitchTest, ChoosingWhileConnectedJournalsAtOnceAndSwitchesWithTheFlagRaised) {
    auto& vm = connected();
    const auto entries = journal().size();
    const auto sent = daemon->requests.size();

    vm.connection.selectServer("se-sto-1");
    EXPECT_EQ(settings->string(keys::selectedServerKey), "se-sto-1");
    EXPECT_FALSE(vm.health.externalIP());
    const auto journalled = entriesFrom(entries);
    ASSERT_EQ(journalled.size(), 1u);
    EXPECT_EQ(journalled[0].kind, EventKind::connecting);
    EXPECT_EQ(journalled[0].arg, "Sweden");
    // The switch itself starts once this turn is over.
    EXPECT_EQ(vm.vpn().connectionState(), State::Connected);
    EXPECT_EQ(daemon->requests.size(), sent);

    ASSERT_TRUE(runWithRequests([&] { return switchDone(vm); }));
    EXPECT_EQ(commandsFrom(sent), (std::vector<std::string>{"disconnect", "connect"}));
    EXPECT_EQ(lastDocument()["route"]["final"], "se-sto-1");
    // Stopping, stopped, connecting and connected make four changes. The minimum also keeps the
    // loop below from passing on an empty list.
    ASSERT_GE(switchingAtEachState.size(), 4u);
    for (const bool raised : switchingAtEachState) EXPECT_TRUE(raised);
    // The address cleared at the choice is looked up again through the new server.
    ASSERT_TRUE(runWithRequests([&] { return vm.health.externalIP().has_value(); }));
}

// Both choices are journalled, since the tunnel is still Connected at each call, yet they lead to
// one restart. The server is read when the document is built, so the later choice is the one
// connected.
TEST_F(ServerSwitchTest, ASecondChoiceInTheSameTurnLeavesTheFirstSwitchsFlagAlone) {
    auto& vm = connected();
    const auto entries = journal().size();
    const auto sent = daemon->requests.size();

    vm.connection.selectServer("se-sto-1");
    vm.connection.selectServer("de-fra-1");
    const auto journalled = entriesFrom(entries);
    ASSERT_EQ(journalled.size(), 2u);
    EXPECT_EQ(journalled[0].arg, "Sweden");
    EXPECT_EQ(journalled[1].arg, "Germany");

    // The first task switches; the second finds the tunnel going down and leaves it be.
    ASSERT_TRUE(runWithRequests([&] { return switchDone(vm); }));
    // A restart per choice would show here as four commands.
    EXPECT_EQ(commandsFrom(sent), (std::vector<std::string>{"disconnect", "connect"}));
    EXPECT_EQ(lastDocument()["route"]["final"], "de-fra-1");
    ASSERT_GE(switchingAtEachState.size(), 4u);
    for (const bool raised : switchingAtEachState) EXPECT_TRUE(raised);
}

// The switch is only scheduled when the stop arrives, so the stop has to prevent it. Otherwise the
// tunnel would come back up after the user had turned it off.
TEST_F(ServerSwitchTest, AStopInTheSameTurnCancelsTheSwitch) {
    auto& vm = connected();
    const auto sent = daemon->requests.size();
    vm.connection.selectServer("se-sto-1");
    vm.connection.disconnect();
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    // Ten seconds of quiet give a leftover switch task time to show itself as a connect command.
    advanceQuietly(10s);
    EXPECT_EQ(commandsFrom(sent), std::vector<std::string>{"disconnect"});
    EXPECT_FALSE(vm.vpn().switching());
}

// A setting changed while the new server is connecting cannot be in the document already sent, so
// a second restart must follow. The flag stays up over both, and no state in between looks like a
// real disconnect.
TEST_F(ServerSwitchTest, ASettingChangedDuringTheSwitchRebuildsAfterItWithTheFlagStillRaised) {
    auto& vm = connected();
    // The replies are used in order: the switch's connect takes 2 s, which leaves time to change
    // the resolver, and the rebuild's connect is answered at once.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4243}}, 2s),
                           FakeDaemon::reply({{"ok", true}, {"pid", 4244}})});
    const auto sent = daemon->requests.size();
    vm.connection.selectServer("se-sto-1");
    ASSERT_TRUE(runWithRequests([&] { return daemon->count("connect") == 2; }));
    ASSERT_EQ(vm.vpn().connectionState(), State::Connecting);
    vm.connection.setDnsResolver("google-dot");

    ASSERT_TRUE(runWithRequests([&] {
        // Three connects are expected in all: one from the set-up, one for the switch and one for
        // the rebuild.
        return daemon->count("connect") == 3 && vm.vpn().connectionState() == State::Connected &&
               !vm.vpn().switching();
    }));
    EXPECT_EQ(commandsFrom(sent),
              (std::vector<std::string>{"disconnect", "connect", "disconnect", "connect"}));
    EXPECT_EQ(lastDocument()["route"]["final"], "se-sto-1");
    // The switch's end must not lower the flag under the restart it led to.
    ASSERT_GE(switchingAtEachState.size(), 8u);
    for (const bool raised : switchingAtEachState) EXPECT_TRUE(raised);
}

TEST_F(ConnectTest, ARestartFromADownTunnelConnectsAtOnce) {
    auto& vm = ready();
    const auto start = clock.now();
    auto restarting = vm.connection.restartTunnel("test");
    // The clock stands still: any sleep would keep the restart from ending.
    ASSERT_TRUE(pumpUntil([&] { return restarting.isReady(); }));
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(daemon->commands().back(), "connect");
    // There is nothing to stop, so the restart sends no disconnect and has no stop to wait for.
    EXPECT_EQ(daemon->count("disconnect"), 0u);
    EXPECT_EQ(vm.vpn().connectionState(), State::Connected);
    EXPECT_FALSE(vm.vpn().switching());
}

// A daemon that never answers the stop must not block a restart for good. The restart waits for a
// limited time and then connects anyway.
TEST_F(ConnectTest, ARestartWhoseStopNeverEndsConnectsAfterFiveSeconds) {
    auto& vm = ready();
    await(vm.connection.connect());
    daemon->on("disconnect", {FakeDaemon::silent()});
    const auto start = clock.now();

    auto restarting = vm.connection.restartTunnel("test");
    // The flag goes up within the call, before the restart first waits, so the stop already runs
    // under it.
    EXPECT_TRUE(vm.vpn().switching());
    ASSERT_TRUE(runUntil([&] { return daemon->count("connect") == 2; }));
    const auto waited = clock.now() - start;
    // The restart's wait for the stop, well before the stop's own 8 s time-out.
    EXPECT_GE(waited, 5s);
    // The window tells the two waits apart: less than 5 s would mean the restart did not wait its
    // full time, and 8 s that it waited for the stop's own time-out.
    EXPECT_LT(waited, 6s);
    ASSERT_TRUE(runUntil([&] { return restarting.isReady(); }));
    EXPECT_EQ(vm.vpn().connectionState(), State::Connected);
    EXPECT_FALSE(vm.vpn().switching());
    // The unanswered stop ends at its own time-out before the test does.
    runUntil([&] { return clock.now() - start > 10s; });
}

// A reconnect gives way to whatever is already in progress. Each situation is held open in turn,
// and the same check is run inside it.
TEST_F(ConnectTest, AReconnectWhileConnectingStoppingOrSwitchingDoesNothing) {
    auto& vm = ready();
    // Takes all counts just before the call and compares them just after it. The switching flag is
    // compared with its earlier value and not with false, since it is meant to stay raised in the
    // last situation.
    const auto nothingHappens = [&](const char* why) {
        SCOPED_TRACE(why);
        const auto entries = journal().size();
        const auto refreshes = subscriptionRequests();
        const auto sent = daemon->requests.size();
        const bool switching = vm.vpn().switching();
        await(vm.connection.reconnectTunnel());
        EXPECT_EQ(journal().size(), entries);
        EXPECT_EQ(subscriptionRequests(), refreshes);
        EXPECT_EQ(daemon->requests.size(), sent);
        EXPECT_EQ(vm.vpn().switching(), switching);
    };

    // The slow replies hold the tunnel in Connecting and then in Disconnecting long enough for the
    // check to run in each.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}}, 30s)});
    daemon->on("disconnect", {FakeDaemon::reply({{"ok", true}}, 1s)});
    auto connecting = vm.connection.connect();
    ASSERT_TRUE(pumpUntil([&] { return daemon->count("connect") == 1; }));
    ASSERT_EQ(vm.vpn().connectionState(), State::Connecting);
    nothingHappens("connecting");

    vm.connection.disconnect();
    ASSERT_EQ(vm.vpn().connectionState(), State::Disconnecting);
    nothingHappens("disconnecting");
    ASSERT_TRUE(runUntil([&] { return connecting.isReady(); }, 1s));
    ASSERT_EQ(vm.vpn().connectionState(), State::Disconnected);

    // Replaces the 30 s reply, so that this connect completes and leaves the tunnel up for the
    // last situation.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4243}})});
    await(vm.connection.connect());
    // The tunnel is Connected here, a state in which a reconnect would normally go ahead. Only the
    // raised flag can hold it back, so this shows that the flag is checked apart from the state.
    beginSwitch(vm.vpn());
    nothingHappens("switching");
    endSwitch();
}

// A reconnect differs from a plain restart in that it fetches the subscription first, so the new
// document is built from a fresh server list.
TEST_F(ConnectTest, AReconnectRefreshesTheSubscriptionThenRestarts) {
    auto& vm = ready();
    await(vm.connection.connect());
    const auto entries = journal().size();
    const auto refreshes = subscriptionRequests();
    const auto sent = daemon->requests.size();

    auto reconnecting = vm.connection.reconnectTunnel();
    EXPECT_TRUE(vm.vpn().switching());
    ASSERT_TRUE(runWithRequests([&] { return reconnecting.isReady(); }));

    EXPECT_EQ(subscriptionRequests(), refreshes + 1);
    EXPECT_EQ(commandsFrom(sent), (std::vector<std::string>{"disconnect", "connect"}));
    EXPECT_EQ(vm.vpn().connectionState(), State::Connected);
    EXPECT_FALSE(vm.vpn().switching());
    EXPECT_TRUE(vm.health.externalIP());
    const auto kinds = kindsOf(entriesFrom(entries));
    ASSERT_FALSE(kinds.empty());
    // Only the first and last kinds are fixed, which leaves the entries written by the restart in
    // between open.
    EXPECT_EQ(kinds.front(), EventKind::reconnecting);
    EXPECT_EQ(kinds.back(), EventKind::connected);
}

// The flag goes up before the refresh, so a refresh that ends in a gate has to lower it again. If
// it stayed up, later reconnects would do nothing.
TEST_F(ConnectTest, AReconnectThatMeetsAGateLowersTheFlagAndStops) {
    auto& vm = ready();
    auto unpaid = answering("backend", "GET", subscriptionPath, 402);
    unpaid.body =
        Json{{"error", {{"code", "subscription_unpaid"}, {"message", "scripted"}}}}.dump();
    unpaid.contentType = "application/json";
    service->setRules({unpaid}, false);
    const auto stops = vm.connection.stopRequests();
    const auto entries = journal().size();

    await(vm.connection.reconnectTunnel());

    EXPECT_EQ(vm.account.subscriptionGate(), "subscription_unpaid");
    EXPECT_FALSE(vm.vpn().switching());
    // Meeting the gate counts as a stop request even though no tunnel was up. For the same reason
    // the journal has no disconnected entry.
    EXPECT_EQ(vm.connection.stopRequests(), stops + 1);
    EXPECT_EQ(daemon->count("connect"), 0u);
    EXPECT_EQ(kindsOf(entriesFrom(entries)), std::vector{EventKind::reconnecting});
}

// The path is looked at first, and the address is used only when the path is missing or empty. A
// server without a usable address adds nothing to the list.
TEST(FlagAddresses, PathsJoinTheBackendBaseAndFullAddressesMustBeHttps) {
    struct Case {
        const char* name;
        std::string base;
        std::optional<std::string> path;
        std::optional<std::string> url;
        std::vector<std::string> out;
    };
    const std::string joined = "https://api.example.net/flags/se.png";
    const std::vector<Case> cases = {
        {"a path without a leading slash", "https://api.example.net", "flags/se.png", {}, {joined}},
        {"a path with one", "https://api.example.net", "/flags/se.png", {}, {joined}},
        {"a base ending in slashes", "https://api.example.net///", "flags/se.png", {}, {joined}},
        {"a loopback base of the local service",
         "http://127.0.0.1:9000/",
         "/f.png",
         {},
         {"http://127.0.0.1:9000/f.png"}},
        {"a full https path",
         "https://api.example.net",
         "https://cdn.example.net/se.png",
         "https://other.example.net/x.png",
         {"https://cdn.example.net/se.png"}},
        {"a full http path", "https://api.example.net", "http://cdn.example.net/se.png", {}, {}},
        {"an empty path falls back to the address",
         "https://api.example.net",
         "",
         "https://cdn.example.net/se.png",
         {"https://cdn.example.net/se.png"}},
        {"an http address", "https://api.example.net", {}, "http://cdn.example.net/se.png", {}},
        {"an empty address", "https://api.example.net", "", "", {}},
        {"neither", "https://api.example.net", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data::setEndpointsProvider(std::make_shared<data::FixedEndpoints>(c.base));
        data::SubscriptionResponse subscription;
        data::ServerEntry entry;
        entry.id = "se";
        entry.flagPath = c.path;
        entry.flagUrl = c.url;
        subscription.servers = {entry};
        EXPECT_EQ(AccountStore::flagAddresses(subscription), c.out);
    }
    // The provider is shared by the whole process, so the base of the last case must not remain
    // for the tests that follow.
    data::setEndpointsProvider(nullptr);
}

// The next flag is asked for only when the one before it has finished. The hook records each
// address and then waits until the test releases it.
TEST_F(ConnectTest, FlagsAreWarmedOneAtATimeInServerOrder) {
    std::vector<std::string> asked;
    // One completion for each of the three https addresses. The http one is filtered out before
    // the hook, so it needs none.
    std::vector<core::Completion<bool>> done(3);
    AppState::Hooks hooks;
    hooks.warmFlag = [&](std::string address) -> QCoro::Task<> {
        asked.push_back(address);
        auto waiting = done[asked.size() - 1].wait();
        co_await waiting;
    };
    model = std::make_unique<AppState>(services, daemon, registrar, std::move(hooks));
    auto& vm = *model;

    data::SubscriptionResponse subscription;
    for (const auto* address : {"https://cdn.example.net/a.png", "http://cdn.example.net/no.png",
                                "https://cdn.example.net/b.png", "https://cdn.example.net/c.png"}) {
        data::ServerEntry entry;
        entry.flagUrl = address;
        subscription.servers.push_back(entry);
    }
    vm.account.warmFlags(subscription);
    // The first address is asked for within the call, with no event loop turn in between.
    ASSERT_EQ(asked, std::vector<std::string>{"https://cdn.example.net/a.png"});
    // Gives a second download the chance to start too early while the first is still open.
    QCoreApplication::processEvents();
    EXPECT_EQ(asked.size(), 1u);

    done[0].set(true);
    ASSERT_TRUE(pumpUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked[1], "https://cdn.example.net/b.png");
    done[1].set(true);
    ASSERT_TRUE(pumpUntil([&] { return asked.size() == 3; }));
    EXPECT_EQ(asked[2], "https://cdn.example.net/c.png");
    // A running prefetch counts as work of the services, so they are not idle until the last flag
    // is done.
    EXPECT_FALSE(services.idle());
    done[2].set(true);
    // The hook's coroutines refer to lists on this test's stack, so they have to finish before the
    // test returns.
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
}

// While the flags are held, only the chosen server's flag is fetched. The rest follows when the
// first frame is shown, leaving out the address that was already fetched.
TEST_F(ConnectTest, BeforeTheFirstFrameOnlyTheSelectedServersFlagIsWarmed) {
    struct Case {
        const char* name;
        std::optional<std::string> selected;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const std::string a = "https://cdn.example.net/a.png", b = "https://cdn.example.net/b.png",
                      c = "https://cdn.example.net/c.png";
    // The rest is filtered by address, not by server. Choosing "b" leaves a, a and c, with the
    // shared flag still listed twice; choosing "a2" fetches a and removes it for both servers,
    // leaving b and c. "plain" has only an http address, so it behaves like the automatic choice.
    const std::vector<Case> cases = {
        {"a chosen server", "b", {b}, {a, a, c}},
        {"a chosen server sharing its flag", "a2", {a}, {b, c}},
        {"the automatic choice", std::nullopt, {}, {a, a, b, c}},
        {"a chosen server without a flag to fetch", "plain", {}, {a, a, b, c}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> asked;
        AppState::Hooks hooks;
        // Finishes at once, so idle services mean that every flag due so far has been asked for.
        hooks.warmFlag = [&](std::string address) -> QCoro::Task<> {
            asked.push_back(std::move(address));
            co_return;
        };
        model = std::make_unique<AppState>(services, daemon, registrar, std::move(hooks));
        auto& account = model->account;
        data::SubscriptionResponse subscription;
        for (const auto& [id, address] : std::vector<std::pair<std::string, std::string>>{
                 {"a", a},
                 {"a2", a},
                 {"plain", "http://cdn.example.net/no.png"},
                 {"b", b},
                 {"c", c}}) {
            data::ServerEntry entry;
            entry.id = id;
            entry.flagUrl = address;
            subscription.servers.push_back(entry);
        }
        account.setSubscriptionData(subscription);
        // The choice has to be stored before the flags are warmed, because it decides which one
        // may go ahead of the frame.
        account.storeServerChoice(test.selected);

        account.holdFlagsUntilFirstFrame();
        account.warmFlags(subscription);
        ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
        EXPECT_EQ(asked, test.before);

        account.firstFrameShown();
        ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
        // The list of asked addresses is not cleared at the first frame, so the expected list is
        // the early part followed by the rest.
        auto all = test.before;
        all.insert(all.end(), test.after.begin(), test.after.end());
        EXPECT_EQ(asked, all);

        // Once the frame is out, a new list is warmed whole.
        asked.clear();
        account.warmFlags(subscription);
        ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
        EXPECT_EQ(asked, (std::vector<std::string>{a, a, b, c}));
    }
}

// Signing out must also forget the flags still waiting for the frame. Without that, the first
// frame would fetch images for an account that is no longer there.
TEST_F(ConnectTest, FlagsHeldForTheFirstFrameAreDroppedAtSignOut) {
    std::vector<std::string> asked;
    AppState::Hooks hooks;
    hooks.warmFlag = [&](std::string address) -> QCoro::Task<> {
        asked.push_back(std::move(address));
        co_return;
    };
    model = std::make_unique<AppState>(services, daemon, registrar, std::move(hooks));
    data::SubscriptionResponse subscription;
    data::ServerEntry entry;
    entry.id = "a";
    entry.flagUrl = "https://cdn.example.net/a.png";
    subscription.servers = {entry};

    model->account.holdFlagsUntilFirstFrame();
    model->account.warmFlags(subscription);
    // Comes between the hold and the frame on purpose: the held list exists by now, and the frame
    // below would otherwise release it.
    model->account.clear();
    model->account.firstFrameShown();
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace nimbra::app
