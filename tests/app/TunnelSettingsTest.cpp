// The tunnel settings that rebuild a running tunnel, and the competing-VPN check with its mute.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "App/Data/Settings/SettingsKeys.hpp"
#include "App/VPN/SplitTunnelRules.hpp"
#include "tests/app/ConnectFixture.hpp"

namespace nimbra::app {
namespace {

using namespace test;
using Mode = data::SplitTunnel::Mode;

// Each path fills both leading fields of its entry and the last stays empty, so a test compares
// sets by mode, switch and path alone.
data::SplitTunnel split(bool enabled, Mode mode, std::vector<std::string> paths) {
    data::SplitTunnel out{enabled, mode, {}};
    for (auto& path : paths) out.apps.push_back({path, path, std::nullopt});
    return out;
}

// The tests share one pattern: take a mark, change a setting, then hand the mark to
// expectOneRestart or expectNoRestart, which look just at what was added after it.
class TunnelSettingsTest : public ConnectFixture {
protected:
    // Connected to `server` (absent: Automatic); the daemon takes a second to stop.
    AppState& connectedWithSlowStop(std::optional<std::string> server) {
        auto& vm = connectedTo(std::move(server));
        // Scripted once the tunnel is up. The one-second stop stretches the restart, so that its
        // intermediate states and the raised switching flag can be observed.
        daemon->on("disconnect", {FakeDaemon::reply({{"ok", true}}, 1s)});
        recordSwitching(vm);
        return vm;
    }

    // Where the daemon's requests, the journal and the recorded state changes stood.
    struct Mark {
        std::size_t sent, entries, seen;
    };
    // The sizes serve as offsets into lists that grow, so a mark is valid only until one of them
    // is cleared or the model is rebuilt.
    Mark mark() { return {daemon->requests.size(), journal().size(), switchingAtEachState.size()}; }

    // One settings restart has run since `from`: the tunnel went down and came up once, with
    // `switching` raised until the end.
    void expectOneRestart(AppState& vm, Mark from) {
        ASSERT_TRUE(runWithRequests([&] {
            // All three conditions are needed: before the restart gets going the tunnel may still
            // be connected with the flag down, and the journal already holds the connected entry
            // of the earlier connect. Counting from the mark leaves that old entry out.
            return vm.vpn().connectionState() == State::Connected && !vm.vpn().switching() &&
                   connectedEventSince(from.entries);
        }));
        // The exact list also rules out a second restart and a reload in place of the stop and
        // start.
        EXPECT_EQ(commandsFrom(from.sent), (std::vector<std::string>{"disconnect", "connect"}));
        // An assertion that ends the helper, because the loop below would pass without checking
        // anything if no state change had been recorded. The last change, back to connected, is
        // covered too: the flag may drop only after it.
        ASSERT_GE(switchingAtEachState.size(), from.seen + 4);
        for (auto i = from.seen; i < switchingAtEachState.size(); ++i)
            EXPECT_TRUE(switchingAtEachState[i]) << "state change " << i - from.seen;
    }

    void expectNoRestart(AppState& vm, Mark from) {
        // Ten seconds give a delayed restart the time to show itself. The journal must not grow
        // either, so an entry written without any daemon request fails the test as well.
        advanceQuietly(10s);
        EXPECT_EQ(commandsFrom(from.sent), std::vector<std::string>{});
        EXPECT_EQ(journal().size(), from.entries);
        EXPECT_EQ(vm.vpn().connectionState(), State::Connected);
    }
};

TEST_F(TunnelSettingsTest, PortHoppingRestartsOnlyAConnectedHysteriaTunnel) {
    auto& vm = connectedWithSlowStop("se-sto-1");
    QSignalSpy changes(&vm.connection, &ConnectionController::tunnelSettingsChanged);

    // The stored value (absent counts as off) changes nothing.
    auto from = mark();
    // Off equals the value read when nothing is stored, so the setter stops before writing: no
    // signal, and the key stays absent.
    vm.connection.setPortHopping(false);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(settings->contains(keys::portHoppingKey));
    expectNoRestart(vm, from);

    from = mark();
    vm.connection.setPortHopping(true);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(vm.connection.portHopping());
    // Checked before the event loop is pumped: the flag goes up and the old exit address is
    // dropped within the setter call itself, not later when the daemon answers.
    EXPECT_TRUE(vm.vpn().switching());
    EXPECT_FALSE(vm.health.externalIP());
    expectOneRestart(vm, from);
    // The rebuilt document must carry the new setting; a restart with the old document would
    // satisfy expectOneRestart just as well.
    EXPECT_EQ(outbound(lastDocument(), "se-sto-1")["server_ports"], Json::array({"20000:50000"}));

    from = mark();
    vm.connection.setPortHopping(true);
    EXPECT_EQ(changes.count(), 1);
    expectNoRestart(vm, from);

    // Another protocol: stored and announced, the tunnel stays.
    from = mark();
    vm.connection.selectServer("de-fra-1");
    // The server switch is itself a stop and a start. It has to be over, including its journal
    // entry, before the next mark is taken, or its traces would be taken for a restart caused by
    // the port setting.
    ASSERT_TRUE(runWithRequests([&] {
        return lastDocument()["route"]["final"] == "de-fra-1" && !vm.vpn().switching() &&
               connectedEventSince(from.entries);
    }));
    from = mark();
    vm.connection.setPortHopping(false);
    EXPECT_EQ(changes.count(), 2);
    // Now an explicit false is stored, unlike the first step, where the key stayed absent: the
    // value differs from the stored true, so it is written and announced although the tunnel is
    // left alone.
    EXPECT_EQ(settings->boolean(keys::portHoppingKey), false);
    expectNoRestart(vm, from);
}

TEST_F(TunnelSettingsTest, TheDnsResolverIsStoredAndAConnectedTunnelRebuiltWithIt) {
    auto& vm = ready();
    QSignalSpy changes(&vm.connection, &ConnectionController::tunnelSettingsChanged);

    // The default with nothing stored: nothing at all.
    const auto sent = daemon->requests.size();
    // The same rule as for port hopping: a value equal to the default in force is neither stored
    // nor announced.
    vm.connection.setDnsResolver("google-doh");
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(settings->contains(keys::dnsResolverKey));
    EXPECT_EQ(daemon->requests.size(), sent);

    // Disconnected: stored, and the next connect uses it.
    vm.connection.setDnsResolver("cloudflare-dot");
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(vm.connection.dnsResolverId(), "cloudflare-dot");
    EXPECT_EQ(daemon->requests.size(), sent);
    // Taken before the connect, so that the wait further down finds the entry of this very
    // connect.
    const auto entries = journal().size();
    await(vm.connection.connect());
    EXPECT_EQ(lastDocument()["dns"]["servers"][0]["server"], "1.1.1.1");
    ASSERT_TRUE(runWithRequests([&] { return connectedEventSince(entries); }));
    // The slow stop and the recording come after the first connect, so the restart below is
    // measured without the state changes of that connect.
    daemon->on("disconnect", {FakeDaemon::reply({{"ok", true}}, 1s)});
    recordSwitching(vm);

    // Connected: the tunnel is rebuilt with the new resolver, whatever its kind.
    const auto from = mark();
    vm.connection.setDnsResolver("yandex-dou");
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(vm.vpn().switching());
    expectOneRestart(vm, from);
    const Json resolver = lastDocument()["dns"]["servers"][0];
    EXPECT_EQ(resolver["type"], "udp");
    EXPECT_EQ(resolver["server"], "77.88.8.8");
}

TEST_F(TunnelSettingsTest, ASplitSetReconnectsOnlyWhenItsEffectChanges) {
    services.appSettings.setSplitTunnel(split(true, Mode::exclude, {"/usr/bin/a", "/usr/bin/b"}));
    auto& vm = connectedWithSlowStop(std::nullopt);
    // The fingerprint is the mode followed by the program paths, joined with bars. It describes
    // what the running tunnel was built with, not what is stored now.
    ASSERT_EQ(vm.connection.appliedSplitFingerprint(), "exclude|/usr/bin/a|/usr/bin/b");
    QSignalSpy shown(&vm.connection, &ConnectionController::splitTunnelChanged);

    struct Step {
        const char* name;
        data::SplitTunnel set;
        bool reconnects;
        std::string applied;
    };
    // The steps build on each other, since each compares its set with what the tunnel runs at that
    // point. From "include|/usr/bin/a", switching off gives "off" and reconnects. Another list
    // while off still gives "off", and so does an enabled set without programs, so neither of
    // these touches the tunnel.
    const std::vector<Step> steps = {
        {"the same programs in another order",
         split(true, Mode::exclude, {"/usr/bin/b", "/usr/bin/a"}), false,
         "exclude|/usr/bin/a|/usr/bin/b"},
        {"another mode", split(true, Mode::include, {"/usr/bin/a"}), true, "include|/usr/bin/a"},
        {"off", split(false, Mode::include, {"/usr/bin/a"}), true, "off"},
        {"another list while still off", split(false, Mode::exclude, {"/usr/bin/c"}), false, "off"},
        {"on without programs", split(true, Mode::exclude, {}), false, "off"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto from = mark();
        const auto count = shown.count();

        auto applying = vm.connection.applySplitTunnel(step.set);
        ASSERT_TRUE(runWithRequests([&] { return applying.isReady(); }));

        // Storing and announcing do not depend on the reconnect: the new set is kept and signalled
        // once even when the fingerprint stays the same.
        EXPECT_EQ(services.appSettings.splitTunnel(), step.set);
        EXPECT_EQ(vm.connection.splitTunnel(), step.set);
        EXPECT_EQ(shown.count(), count + 1);
        if (step.reconnects) {
            expectOneRestart(vm, from);
            EXPECT_EQ(entriesFrom(from.entries).front().kind, EventKind::reconnecting);
        } else {
            expectNoRestart(vm, from);
        }
        EXPECT_EQ(vm.connection.appliedSplitFingerprint(), step.applied);
    }
}

TEST_F(TunnelSettingsTest, AChangeDuringASlowConnectRestartsOnceAfterIt) {
    struct Case {
        const char* name;
        std::optional<std::string> server;
        std::function<void(AppState&)> change;
        bool restarts;
    };
    const std::vector<Case> cases = {
        {"split tunnelling", std::nullopt,
         [](AppState& vm) {
             await(vm.connection.applySplitTunnel(split(true, Mode::exclude, {"/usr/bin/a"})));
         },
         true},
        {"the resolver", std::nullopt,
         [](AppState& vm) { vm.connection.setDnsResolver("google-dot"); }, true},
        {"port hopping on a Hysteria2 server", "se-sto-1",
         [](AppState& vm) { vm.connection.setPortHopping(true); }, true},
        {"port hopping on another server", "de-fra-1",
         [](AppState& vm) { vm.connection.setPortHopping(true); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What an earlier case stored would spoil a later one. With port hopping still on from the
        // third case, the setter in the fourth would find nothing to change, and the absence of a
        // restart would prove nothing about the server's protocol.
        for (const auto key :
             {keys::dnsResolverKey, keys::portHoppingKey, std::string_view("split_tunnel")})
            settings->remove(key);
        auto& vm = ready();
        vm.connection.selectServer(c.server);
        // The first connect takes two seconds, which leaves room for the change while it is
        // pending; the second, used by a restart, answers without that delay.
        daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}}, 2s),
                               FakeDaemon::reply({{"ok", true}, {"pid", 4243}})});
        const auto entries = journal().size();
        auto connecting = vm.connection.connect();
        // The change must arrive after the request with the old settings has left; made earlier,
        // it could simply become part of the first connect.
        ASSERT_TRUE(pumpUntil([&] { return daemon->count("connect") == 1; }));
        ASSERT_EQ(vm.vpn().connectionState(), State::Connecting);

        c.change(vm);
        // The change does not interrupt the pending connect: a restart has to wait until that one
        // is finished.
        EXPECT_EQ(daemon->count("connect"), 1u);

        ASSERT_TRUE(runWithRequests([&] { return connecting.isReady(); }));
        ASSERT_TRUE(
            runWithRequests([&] { return !vm.vpn().switching() && connectedEventSince(entries); }));
        advanceQuietly(10s);
        // With a restart the daemon sees connect, disconnect, connect, hence two and one; without
        // it a single connect. The ten quiet seconds before would bring out a surplus restart.
        EXPECT_EQ(daemon->count("connect"), c.restarts ? 2u : 1u);
        EXPECT_EQ(daemon->count("disconnect"), c.restarts ? 1u : 0u);
        EXPECT_EQ(vm.vpn().connectionState(), State::Connected);
        EXPECT_EQ(vm.connection.appliedSplitFingerprint(),
                  vpn::SplitTunnelRules::fingerprint(services.appSettings.splitTunnel()));
        // One attempt as far as the journal goes: the restart carries on the first one's entry.
        EXPECT_EQ(kindsOf(entriesFrom(entries)),
                  (std::vector{EventKind::connecting, EventKind::connected}));

        // The model goes first and the services run idle before the requests are cleared, so no
        // late request lands in the next case, whose waits count connects from zero. The reference
        // vm is dangling from here on.
        model.reset();
        ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
        daemon->requests.clear();
    }
}

TEST_F(TunnelSettingsTest, TheHysteriaValuesFollowTheSelectedServer) {
    auto& vm = ready();
    const Json hysteria{{"type", "hysteria2"}, {"server", "192.0.2.5"}, {"password", "p"}};
    auto withPorts = [&](Json ports) {
        auto out = hysteria;
        out["server_ports"] = std::move(ports);
        return out;
    };
    // One server for each form of the port list: several ranges, an empty array, a plain text
    // instead of an array, and a server of another protocol.
    serveServers(Json::array({server("two", withPorts(Json::array({"20000:30000", "40000:50000"}))),
                              server("none", withPorts(Json::array())),
                              server("text", withPorts("21000:22000")),
                              server("vless", Json{{"type", "vless"}, {"server", "192.0.2.6"}})}));
    await(vm.account.refreshSubscription());
    // Ranges in an array are joined with a comma and a space. An empty array, a text, another
    // protocol and no selection yield the default range. Whether the server counts as Hysteria
    // depends on its type, not on usable ports.
    const struct {
        std::optional<std::string> id;
        bool hysteria;
        const char* ports;
    } cases[] = {
        {"two", true, "20000:30000, 40000:50000"},
        {"none", true, "20000:50000"},
        {"text", true, "20000:50000"},
        {"vless", false, "20000:50000"},
        {std::nullopt, false, "20000:50000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.value_or("Automatic"));
        vm.connection.selectServer(c.id);
        EXPECT_EQ(vm.account.selectedServerIsHysteria(), c.hysteria);
        EXPECT_EQ(vm.account.selectedServerHopPorts(), c.ports);
    }
}

class CompetingVpnTest : public ConnectFixture {
protected:
    AppState& withDetector() {
        AppState::Hooks hooks;
        // The hook reads the member at the time of the call, so a test changes what the next check
        // finds by assigning to it, without building the model again.
        hooks.detectCompetingVpn = [this] {
            ++detections;
            return found;
        };
        return ready(std::move(hooks));
    }

    // Reads the stored bytes directly, past the settings object, to show that a mute was really
    // written; an absent key reads as an empty list.
    std::vector<std::string> storedMute() const {
        const auto bytes = settings->data(keys::competingVpnMutedKey);
        return bytes ? Json::parse(*bytes).get<std::vector<std::string>>()
                     : std::vector<std::string>{};
    }

    std::string lastLogLine() {
        const auto lines = services.log.lines();
        if (lines.empty()) return {};
        // Cuts off what stands before the first double space, so that the message can be compared
        // without the prefix of the line.
        return lines.back().substr(lines.back().find("  ") + 2);
    }

    std::vector<std::string> found;
    int detections = 0;
};

TEST_F(CompetingVpnTest, TheBannerShowsUntilTheListFoundIsMutedAsItStands) {
    auto& vm = withDetector();
    EXPECT_TRUE(vm.competingVpn.competingVpn().empty());
    EXPECT_FALSE(vm.competingVpn.showsCompetingVpnBanner());
    QSignalSpy changes(&vm.competingVpn, &CompetingVpnWatch::competingVpnChanged);

    struct Step {
        const char* name;
        std::vector<std::string> found;
        bool mute;  // after the check
        bool banner;
        std::optional<std::string> logLine;
    };
    // The mute holds one whole list, order included, and a new mute replaces it. After tun0 and
    // wg1 are muted together, tun0 alone shows the banner again although it had been muted before,
    // and so does the same pair turned round. A log line appears when the list found changes to
    // one that is not empty.
    const std::vector<Step> steps = {
        {"one interface", {"tun0"}, false, true, "another VPN detected: tun0"},
        {"muted", {"tun0"}, true, false, {}},
        {"the muted one and a second",
         {"tun0", "wg1"},
         false,
         true,
         "another VPN detected: tun0, wg1"},
        {"both muted", {"tun0", "wg1"}, true, false, {}},
        {"only the first again", {"tun0"}, false, true, "another VPN detected: tun0"},
        {"the muted pair in another order",
         {"wg1", "tun0"},
         false,
         true,
         "another VPN detected: wg1, tun0"},
        {"gone", {}, false, false, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        found = step.found;
        // Counted before the check, because the log keeps the lines of the earlier steps.
        const int lines = logged("another VPN detected: ");
        vm.competingVpn.checkCompetingVpn();
        if (step.mute) vm.competingVpn.muteCompetingVpn();
        EXPECT_EQ(vm.competingVpn.competingVpn(), step.found);
        EXPECT_EQ(vm.competingVpn.showsCompetingVpnBanner(), step.banner);
        if (step.logLine) {
            EXPECT_EQ(lastLogLine(), *step.logLine);
        }
        EXPECT_EQ(logged("another VPN detected: "), lines + (step.logLine ? 1 : 0));
        if (step.mute) {
            EXPECT_EQ(vm.competingVpn.competingVpnMuted(), step.found);
            EXPECT_EQ(storedMute(), step.found);
        }
    }

    // The same list again: no line, no change.
    const int lines = logged("another VPN detected: ");
    // The list found is still the empty one of the last step, so the signal count has to stay
    // where it is.
    const auto count = changes.count();
    vm.competingVpn.checkCompetingVpn();
    EXPECT_EQ(changes.count(), count);
    EXPECT_EQ(logged("another VPN detected: "), lines);
}

TEST_F(CompetingVpnTest, NoCheckWhileTheTunnelIsStartingStoppingOrSwitching) {
    auto& vm = withDetector();
    found = {"tun0"};
    // The slow answers hold the tunnel in the starting and then the stopping state long enough for
    // a check in each.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}}, 2s)});
    daemon->on("disconnect", {FakeDaemon::reply({{"ok", true}}, 1s)});

    auto connecting = vm.connection.connect();
    ASSERT_TRUE(pumpUntil([&] { return daemon->count("connect") == 1; }));
    vm.competingVpn.checkCompetingVpn();
    vm.connection.disconnect();
    ASSERT_EQ(vm.vpn().connectionState(), State::Disconnecting);
    vm.competingVpn.checkCompetingVpn();
    ASSERT_TRUE(runWithRequests([&] { return connecting.isReady(); }));
    beginSwitch(vm.vpn());
    vm.competingVpn.checkCompetingVpn();
    // The detector was not even called, so the checks were turned away before it and not merely
    // ignored afterwards.
    EXPECT_EQ(detections, 0);
    EXPECT_TRUE(vm.competingVpn.competingVpn().empty());

    endSwitch();
    vm.competingVpn.checkCompetingVpn();
    EXPECT_EQ(detections, 1);
    EXPECT_EQ(vm.competingVpn.competingVpn(), std::vector<std::string>{"tun0"});
}

TEST_F(CompetingVpnTest, StoredMuteEntriesLoseTheirRemarksAndAreWrittenBack) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::vector<std::string> loaded;
        std::optional<std::string> after;
    };
    // A remark in parentheses is cut off and the shortened list stored. A value that cannot be
    // read as a list of texts loads as empty but keeps its bytes, and an absent key is not
    // created. The longer raw string delimiter is needed where the text itself contains a closing
    // parenthesis followed by a quote.
    const std::vector<Case> cases = {
        {"a remark", R"j(["tun0 (remark)","wg1"])j", {"tun0", "wg1"}, R"(["tun0","wg1"])"},
        {"already clean", R"(["tun0"])", {"tun0"}, R"(["tun0"])"},
        {"absent", std::nullopt, {}, std::nullopt},
        {"not a list of texts", R"(["tun0",1])", {}, R"(["tun0",1])"},
        {"not JSON", "tun0", {}, "tun0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A store of its own for each case, so that nothing written back by one is read by the
        // next.
        auto store = std::make_shared<data::InMemoryKeyValueStore>();
        if (c.stored) store->setData(keys::competingVpnMutedKey, *c.stored);
        const AppSettings holder(store);
        EXPECT_EQ(holder.competingVpnMuted(), c.loaded);
        EXPECT_EQ(store->data(keys::competingVpnMutedKey), c.after);
    }

    // The state object reads the cleaned list.
    settings->setData(keys::competingVpnMutedKey, R"j(["tun0 (remark)"])j");
    // Made after the entry is stored, since the list is read when the state object and its
    // settings come up.
    auto& vm = make();
    EXPECT_EQ(vm.competingVpn.competingVpnMuted(), std::vector<std::string>{"tun0"});
}

}  // namespace
}  // namespace nimbra::app
