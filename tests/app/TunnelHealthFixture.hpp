#pragma once

// The state object with a tunnel up through the scripted daemon, and the exit-address services
// of the local service scripted per case, for the tests of the tunnel's health and exit address.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <QThread>

#include "App/Data/Models/DnsCatalog.hpp"
#include "tests/app/AppStateFixture.hpp"

namespace nimbra::app::test {

constexpr const char* echoRoles[] = {"echo-1", "echo-2", "echo-3"};
constexpr const char* traceRoles[] = {"trace-1", "trace-2"};
// The address the local service's echo and trace pages report unless told otherwise.
constexpr const char* seededExitAddress = "203.0.113.45";

class TunnelHealthTest : public AppStateTest {
protected:
    TunnelHealthTest() {
        // The DNS check never asks the host's resolver.
        hooks.resolves = [this](const std::string& host) {
            {
                const std::lock_guard lock(resolvedMutex);
                resolvedHosts.push_back(host);
            }
            return resolverAnswers.load();
        };
    }

    // Signed in, the poll loops stopped and their first round over.
    AppState& ready() {
        auto& vm = signedIn();
        vm.refresh.stopPolling();
        EXPECT_TRUE(pumpUntil([&] { return services.idle(); }));
        return vm;
    }

    // From now on the daemon reports the engine running (or gone); the manager's monitor asks
    // every 2 s while connected.
    void engineRuns(bool running = true) {
        daemon->on(
            "status",
            {FakeDaemon::reply({{"ok", true},
                                {"running", running},
                                {"daemon_version", vpn::VpnManager::expectedDaemonVersion}})});
    }

    // Connected through the state object (watch, verification and exit-address lookup start).
    void connected(AppState& vm) {
        connectTunnel(vm);
        engineRuns();
    }

    // Brought up by the connection manager alone: neither the watch nor an exit-address lookup
    // starts with it, and no "connected" entry is owed.
    void tunnelUp(AppState& vm) {
        daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}})});
        vpn::TunnelConfig config;
        config.servers = vm.account.tunnelServers();
        config.dns = data::DnsCatalog::spec("google-doh");
        await(vm.vpn().connect(config));
        ASSERT_EQ(vm.vpn().connectionState(), vpn::Connection::State::Connected);
        engineRuns();
    }

    void echoAnswers(const std::string& address) {
        for (const auto role : echoRoles) {
            auto out = rule(role, "GET", "/");
            out.body = address + "\n";
            service->setRules({out}, true);
        }
    }
    // No usable answer; a refusal rather than a dropped connection, which the network layer
    // would send again and so double every lookup in the request log.
    void echoSilent() {
        for (const auto role : echoRoles)
            service->setRules({answering(role, "GET", "/", 503)}, true);
    }
    void echoHangs() {
        for (const auto role : echoRoles) {
            auto out = rule(role, "GET", "/");
            out.action = Rule::Action::hang;
            service->setRules({out}, true);
        }
    }
    void traceAnswers(const std::string& body) {
        for (const auto role : traceRoles) {
            auto out = rule(role, "GET", "/cdn-cgi/trace");
            out.body = body;
            service->setRules({out}, true);
        }
    }
    void traceSilent() {
        for (const auto role : traceRoles)
            service->setRules({closing(role, "GET", "/cdn-cgi/trace")}, true);
    }
    std::size_t echoRequests() const {
        std::size_t n = 0;
        for (const auto role : echoRoles) n += requestsTo(role, "GET", "/");
        return n;
    }
    std::size_t traceRequests() const {
        std::size_t n = 0;
        for (const auto role : traceRoles) n += requestsTo(role, "GET", "/cdn-cgi/trace");
        return n;
    }

    // Moves the clock on in steps and gives loopback replies real time between the steps (1 ms
    // for every 25 ms, so a 6-s idle time-out leaves a reply about a quarter of a second even on
    // a busy machine): a request in flight never meets its idle time-out on the fake clock.
    template <typename Done>
    bool walk(Done done, core::Clock::Duration step = 100ms) {
        const auto pause = std::max<unsigned long>(1, std::chrono::milliseconds(step).count() / 25);
        return pumpUntil(
            [&] {
                if (done()) return true;
                QThread::msleep(pause);
                clock.advance(step);
                return false;
            },
            60s);
    }
    // In one jump: only when nothing is in flight.
    void advanceTo(core::Clock::TimePoint when) {
        clock.advance(std::chrono::duration_cast<core::Clock::Duration>(when - clock.now()));
    }
    bool walkFor(core::Clock::Duration span) {
        const auto until = clock.now() + span;
        return walk([&] { return clock.now() >= until; });
    }

    // The text of the application log's last line, without its time.
    std::string lastLogLine() {
        const auto lines = services.log.lines();
        if (lines.empty()) return {};
        const auto& line = lines.back();
        return line.substr(line.find("  ") + 2);
    }

    // The arguments of the journal's "connected" entries, oldest first.
    std::vector<std::string> connectedEntries() {
        std::vector<std::string> out;
        for (const auto& entry : services.events.entries())
            if (entry.kind == data::EventLog::Kind::connected)
                out.push_back(entry.arg.value_or(""));
        return out;
    }

    std::atomic<bool> resolverAnswers{true};
    std::mutex resolvedMutex;
    std::vector<std::string> resolvedHosts;
};

}  // namespace nimbra::app::test
