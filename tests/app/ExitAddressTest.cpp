// The exit address after a connect: the lookup sequence, its confirmation, the DNS diagnosis
// when nothing is found, and the journal's one "connected" entry with its name.
#include <gtest/gtest.h>

#include "tests/app/TunnelHealthFixture.hpp"

namespace nimbra::app {
namespace {

using namespace test;
using State = vpn::Connection::State;
using TimePoint = core::Clock::TimePoint;

// Adds nothing to the health fixture; it gives these tests a suite name of their own.
class ExitAddressTest : public TunnelHealthTest {};

// A first sequence runs to its end and leaves an address, so the missing address after the
// disconnect is a real clearing and not just the initial state.
TEST_F(ExitAddressTest, WithoutATunnelTheAddressGoesAndTheSequenceEndsAtOnce) {
    auto& vm = ready();
    tunnelUp(vm);
    auto found = vm.health.updateExternalIP();
    ASSERT_TRUE(walk([&] { return found.isReady(); }));
    ASSERT_EQ(vm.health.externalIP(), seededExitAddress);

    vm.vpn().disconnect();
    ASSERT_TRUE(pumpUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    // Counted after the disconnect, so that a lookup made by the next call would show as a
    // difference.
    const auto asked = echoRequests();
    auto none = vm.health.updateExternalIP();
    // Neither the clock nor the event loop has moved since the call: without a tunnel the task
    // must already be finished when it is returned.
    EXPECT_TRUE(none.isReady());
    EXPECT_FALSE(vm.health.externalIP());
    EXPECT_EQ(echoRequests(), asked);
}

// The state is checked every 500 ms, at most 60 times, which makes the 30 s. A tunnel up at 9.8 s
// is therefore noticed at 10 s, and the first lookup follows 1.5 s later, at 11.5 s.
TEST_F(ExitAddressTest, TheSequenceWaitsHalfAMinuteForAConnectingTunnel) {
    auto& vm = ready();
    vpn::TunnelConfig config;
    config.servers = vm.account.tunnelServers();
    config.dns = data::DnsCatalog::spec("google-doh");

    // Up after 9.8 s: seen at the check of 10 s, looked up 1.5 s later.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}}, 9800ms)});
    auto connecting = vm.vpn().connect(config);
    // The connect request must have reached the daemon before the clock moves, or its 9800 ms
    // would not start together with the sequence's waits.
    ASSERT_TRUE(pumpUntil([&] { return daemon->count("connect") == 1; }));
    auto sequence = vm.health.updateExternalIP();
    clock.advance(9800ms);
    ASSERT_TRUE(pumpUntil([&] { return connecting.isReady(); }));
    ASSERT_EQ(vm.vpn().connectionState(), State::Connected);
    engineRuns();
    // 9800 + 1699 = 11499 ms, one millisecond before the lookup is due; the next step of 1 ms
    // reaches 11500.
    clock.advance(1699ms);
    EXPECT_EQ(echoRequests(), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return vm.health.externalIP() == seededExitAddress; }));
    ASSERT_TRUE(walk([&] { return sequence.isReady(); }));

    // Never up: the sequence gives up after 60 waits without a lookup.
    vm.vpn().disconnect();
    // The second part needs a fresh attempt, so the first tunnel has to be fully down before
    // connecting again.
    ASSERT_TRUE(pumpUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    // A connect that gets no answer keeps the state at Connecting for as long as the test needs.
    daemon->on("connect", {FakeDaemon::silent()});
    auto hanging = vm.vpn().connect(config);
    ASSERT_TRUE(pumpUntil([&] { return daemon->count("connect") == 2; }));
    const auto asked = echoRequests();
    auto givingUp = vm.health.updateExternalIP();
    // 60 waits of 500 ms are 30000 ms, so at 29999 ms the last one is still running.
    clock.advance(29999ms);
    EXPECT_FALSE(givingUp.isReady());
    clock.advance(1ms);
    // Checked without pumping: giving up depends on the clock alone, not on any reply.
    EXPECT_TRUE(givingUp.isReady());
    EXPECT_EQ(echoRequests(), asked);
    EXPECT_FALSE(vm.health.externalIP());
    // Still Connecting, so it was the limit of waits that ended the sequence and not a change of
    // state.
    ASSERT_EQ(vm.vpn().connectionState(), State::Connecting);

    // The unanswered connect ends only through this disconnect; waiting for it leaves no task
    // pending when the test returns.
    vm.vpn().disconnect();
    ASSERT_TRUE(walk([&] { return hanging.isReady(); }));
}

// The first address is shown and ends the verifying flag without waiting for the confirmation. The
// confirmation can still change the address, but it does not write a second journal entry.
TEST_F(ExitAddressTest, TheFirstAddressEndsVerificationAndTheConfirmationMayReplaceIt) {
    auto& vm = ready();
    echoAnswers("198.51.100.7");
    // The connect starts the sequence itself, so there is no call to updateExternalIP here.
    connected(vm);
    EXPECT_TRUE(vm.health.connectionVerifying());
    EXPECT_FALSE(vm.health.externalIP());

    clock.advance(1500ms);
    ASSERT_TRUE(pumpUntil([&] { return vm.health.externalIP().has_value(); }));
    EXPECT_EQ(vm.health.externalIP(), "198.51.100.7");
    EXPECT_FALSE(vm.health.connectionVerifying());
    // Waited for before the echo pages change their answer, so that the entry belongs to the first
    // address.
    ASSERT_TRUE(pumpUntil([&] { return connectedEntries().size() == 1; }));

    // The confirmation 3 s later sees another address.
    echoAnswers("198.51.100.8");
    clock.advance(2999ms);
    EXPECT_EQ(vm.health.externalIP(), "198.51.100.7");
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return vm.health.externalIP() == "198.51.100.8"; }));
    // Long enough for a late second entry to appear if the changed address caused one.
    ASSERT_TRUE(walkFor(10s));
    EXPECT_EQ(connectedEntries().size(), 1u);
}

// The first lookup is due at 1.5 s and the eighth 7 × 2 s later, at 15.5 s, which leaves room for
// the diagnosis before the 20 s deadline.
TEST_F(ExitAddressTest, EightEmptyLookupsLeadToTheDnsDiagnosis) {
    auto& vm = ready();
    echoSilent();
    // Whether the diagnosis had spoken when the flag ended (else the 20-s deadline ended it).
    std::optional<bool> endedAfterDiagnosis;
    QObject::connect(&vm.health, &TunnelHealth::connectionVerifyingChanged, [&] {
        // The order is recorded at the moment of the signal, because afterwards the log line and
        // the cleared flag would look the same whichever came first. Only the first ending counts.
        if (!vm.health.connectionVerifying() && !endedAfterDiagnosis)
            endedAfterDiagnosis = logged("dns после подключения: ") == 1;
    });
    connected(vm);

    // Fine steps: the lookups keep to their own times.
    ASSERT_TRUE(walk([&] { return logged("dns после подключения: ") == 1; }, 10ms));
    EXPECT_EQ(lastLogLine(),
              "dns после подключения: OK — google/doh [8.8.8.8, 8.8.4.4] resolves names");
    // Each lookup asks every echo role once, so eight lookups leave eight requests at each of
    // them.
    for (const auto role : echoRoles) EXPECT_EQ(requestsTo(role, "GET", "/"), 8u) << role;
    ASSERT_TRUE(pumpUntil([&] { return !vm.health.connectionVerifying(); }));
    // Ended by the diagnosis (1.5 s, then eight lookups 2 s apart), before its own deadline.
    EXPECT_EQ(endedAfterDiagnosis, true);
    EXPECT_FALSE(vm.health.externalIP());
    // The entry is tied to a found address; a diagnosis alone does not write one.
    EXPECT_TRUE(connectedEntries().empty());
}

// The first sequence would look up at 1.5 s. The second starts at 1 s and is due at 2.5 s, so
// silence at 2 s shows that the first one was dropped.
TEST_F(ExitAddressTest, ASecondCallReplacesTheFirstSequence) {
    auto& vm = ready();
    connected(vm);  // its sequence waits for the tunnel to settle
    clock.advance(1s);
    auto second = vm.health.updateExternalIP();
    clock.advance(1s);
    EXPECT_EQ(echoRequests(), 0u) << "the first sequence looked up";
    clock.advance(500ms);
    ASSERT_TRUE(pumpUntil([&] { return vm.health.externalIP() == seededExitAddress; }));
    ASSERT_TRUE(walk([&] { return second.isReady(); }));
    // The entry owed since the connect is written by the sequence that took over, and once only.
    EXPECT_EQ(connectedEntries().size(), 1u);
}

// A sequence has to check the tunnel again after each wait and each reply. Both halves change the
// state during such a pause: first during a lookup, then during the wait before the confirmation.
TEST_F(ExitAddressTest, ASequenceWritesNothingOnceTheTunnelWentOrAfterADisconnect) {
    auto& vm = ready();

    // The engine dies while the first lookup is on its way.
    tunnelUp(vm);
    // The late replies keep the lookup open long enough for the engine to die under it.
    for (const auto role : echoRoles) service->setRules({delayed(role, "GET", "/", 300)}, true);
    auto sequence = vm.health.updateExternalIP();
    clock.advance(1500ms);
    // The engine may only be stopped once a lookup is really out; otherwise the sequence would end
    // in its waiting phase and the reply would go untested.
    ASSERT_TRUE(pumpUntil([&] { return echoRequests() > 0; }));
    engineRuns(false);
    clock.advance(2s);
    ASSERT_EQ(vm.vpn().connectionState(), State::Failed);
    ASSERT_TRUE(pumpUntil([&] { return sequence.isReady(); }));
    EXPECT_FALSE(vm.health.externalIP());

    // A disconnect during the wait before the confirmation.
    service->setRules({}, false);
    connected(vm);
    clock.advance(1500ms);
    ASSERT_TRUE(pumpUntil([&] { return vm.health.externalIP().has_value(); }));
    ASSERT_TRUE(pumpUntil([&] { return connectedEntries().size() == 1; }));
    // A different address, so that a confirmation that still ran would be visible in the result.
    echoAnswers("198.51.100.8");
    // 1 s into the 3 s before the confirmation; the 5 s walked below go well past the moment it
    // was due.
    clock.advance(1s);
    vm.connection.disconnect();
    const auto asked = echoRequests();
    ASSERT_TRUE(walkFor(5s));
    EXPECT_EQ(echoRequests(), asked);
    EXPECT_FALSE(vm.health.externalIP());
}

// The name comes from the selected server, else from the server that has the exit address as a
// peer, else from the country in the trace page. A selection that is not in the list gives
// "Automatic" without asking for the country.
TEST_F(ExitAddressTest, TheConnectedEntryNamesTheServerOrTheExitCountry) {
    auto& vm = ready();
    struct Case {
        const char* name;
        std::optional<std::string> selected;
        std::string exitAddress;
        std::optional<std::string> trace;  // nothing: the trace pages are silent
        std::string entry;
        // Whether a trace page should be asked at all; only an automatic connection without a
        // matching server needs it.
        bool asksCountry;
    };
    const std::vector<Case> cases = {
        {"selected server", "fi-hel-1", seededExitAddress, std::nullopt, "Finland", false},
        {"selected id not in the list", "gone-1", seededExitAddress, std::nullopt, "Automatic",
         false},
        {"automatic, a peer of the wireguard server", std::nullopt, "192.0.2.60", std::nullopt,
         "Switzerland", false},
        {"automatic, no server, the trace says DE", std::nullopt, "198.51.100.99",
         "ip=198.51.100.99\nloc=DE\n", "Germany", true},
        {"automatic, no server, the trace says XX", std::nullopt, "198.51.100.99",
         "ip=198.51.100.99\nloc=XX\n", "Automatic", true},
        {"automatic, no server, the trace is silent", std::nullopt, "198.51.100.99", std::nullopt,
         "Automatic", true},
    };
    // All cases share one state object, so entries and probes are compared with their counts
    // before the connect and not with fixed numbers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm.connection.selectServer(c.selected);
        echoAnswers(c.exitAddress);
        if (c.trace)
            traceAnswers(*c.trace);
        else
            traceSilent();
        const auto entries = connectedEntries().size();
        const auto probes = traceRequests();

        connected(vm);
        ASSERT_TRUE(walk([&] { return connectedEntries().size() == entries + 1; }));
        EXPECT_EQ(connectedEntries().back(), c.entry);
        // Compares only whether a trace page was asked, not how many requests that took.
        EXPECT_EQ(traceRequests() > probes, c.asksCountry);

        vm.connection.disconnect();
        // The next case needs a new connect, as each connect owes one entry.
        ASSERT_TRUE(pumpUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    }

    // Once written, the entry is not owed again: a later sequence neither writes nor asks.
    vm.connection.selectServer(std::nullopt);
    echoAnswers("198.51.100.99");
    traceAnswers("ip=198.51.100.99\nloc=DE\n");
    const auto before = connectedEntries().size();
    connected(vm);
    ASSERT_TRUE(walk([&] { return connectedEntries().size() == before + 1; }));
    // Takes the sequence past its confirmation, 3 s after the first address, so that the counts
    // below are final.
    ASSERT_TRUE(walkFor(5s));
    const auto entries = connectedEntries().size();
    const auto probes = traceRequests();
    auto again = vm.health.updateExternalIP();
    ASSERT_TRUE(walk([&] { return again.isReady(); }));
    EXPECT_EQ(vm.health.externalIP(), "198.51.100.99");
    EXPECT_EQ(connectedEntries().size(), entries);
    EXPECT_EQ(traceRequests(), probes);
}

}  // namespace
}  // namespace nimbra::app
