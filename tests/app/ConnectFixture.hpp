#pragma once

// The connection tests' starting point: signed in to the demo account with the loops stopped, a
// daemon that reports the tunnel running and accepts every connect.

#include <string>

#include <QElapsedTimer>
#include <vector>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "tests/app/AppStateFixture.hpp"

namespace nimbra::app::test {

using State = vpn::Connection::State;
using EventKind = data::EventLog::Kind;

inline std::vector<EventKind> kindsOf(const std::vector<data::EventLog::Entry>& entries) {
    std::vector<EventKind> out;
    for (const auto& entry : entries) out.push_back(entry.kind);
    return out;
}

inline constexpr const char* subscriptionPath = "/v1/subscription";

class ConnectFixture : public AppStateTest {
protected:
    AppState& ready(AppState::Hooks hooks = {}) {
        // The DNS check never asks a real resolver.
        if (!hooks.resolves) hooks.resolves = [](const std::string&) { return true; };
        daemon->on(
            "status",
            {FakeDaemon::reply({{"ok", true}, {"running", false}, {"daemon_version", "0.1.18"}})});
        storeSession();
        model = std::make_unique<AppState>(services, daemon, registrar, std::move(hooks));
        core::ManualClock::settle();
        auto& vm = *model;
        await(vm.sessionController.bootstrap());
        EXPECT_EQ(vm.root.phase(), Phase::Main);
        vm.refresh.stopPolling();
        // Scripted after start-up, which would otherwise adopt a running tunnel; the status
        // monitor of a connected tunnel then finds it alive.
        daemon->on(
            "status",
            {FakeDaemon::reply({{"ok", true}, {"running", true}, {"daemon_version", "0.1.18"}})});
        daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}})});
        return vm;
    }

    // The subscription the backend answers from now on, with these servers.
    void serveServers(Json servers, Json plan = Json{{"is_trial", false}}) {
        auto out = rule("backend", "GET", subscriptionPath);
        out.body = Json{{"updated_at", "2025-03-19T07:00:00Z"},
                        {"servers", std::move(servers)},
                        {"plan", std::move(plan)}}
                       .dump();
        out.contentType = "application/json";
        service->setRules({out}, false);
    }

    static Json server(std::string id, Json outbound) {
        outbound["tag"] = id;
        return Json{{"id", id}, {"name", id}, {"country", "SE"}, {"outbound", std::move(outbound)}};
    }

    std::vector<Json> connectRequests() const {
        std::vector<Json> out;
        for (const auto& request : daemon->requests)
            if (request.value("cmd", "") == "connect") out.push_back(request);
        return out;
    }

    // The engine document of the newest "connect".
    Json lastDocument() const {
        const auto all = connectRequests();
        return all.empty() ? Json() : all.back()["config"];
    }

    // An outbound or endpoint of the document by its tag; null when absent.
    static Json outbound(const Json& document, const std::string& tag) {
        for (const char* list : {"outbounds", "endpoints"}) {
            if (!document.contains(list)) continue;
            for (const auto& item : document[list])
                if (item.value("tag", "") == tag) return item;
        }
        return Json();
    }

    // The daemon commands sent from position `from` on, without the status queries.
    std::vector<std::string> commandsFrom(std::size_t from) const {
        std::vector<std::string> out;
        const auto all = daemon->commands();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i] != "status") out.push_back(all[i]);
        return out;
    }

    std::vector<data::EventLog::Entry> entriesFrom(std::size_t from) {
        auto all = services.events.entries();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    std::size_t subscriptionRequests() const {
        return requestsTo("backend", "GET", subscriptionPath);
    }

    // Requests that only an exit-address lookup or the watch would send.
    std::size_t addressLookups() const {
        std::size_t n = 0;
        for (const auto role : {"echo-1", "echo-2", "echo-3", "trace-1", "trace-2", "country-text",
                                "country-json", "country-iso", "country-trace"})
            n += service->requests(role).size();
        return n;
    }

    // Like runUntil, for waits during which requests to the local service run: the clock moves
    // in small steps with the loop run a while between them, so that a reply on loopback comes
    // long before the request's idle time-out on the moved clock.
    template <typename Done>
    bool runWithRequests(Done done) {
        return pumpUntil(
            [&] {
                if (done()) return true;
                clock.advance(std::chrono::milliseconds(50));
                QElapsedTimer pause;
                pause.start();
                while (pause.elapsed() < 5)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return false;
            },
            std::chrono::seconds(30));
    }

    // Moves the clock on in one-second steps, for work that must not happen.
    void advanceQuietly(core::Clock::Duration span) {
        for (core::Clock::Duration moved{}; moved < span; moved += std::chrono::seconds(1)) {
            clock.advance(std::chrono::seconds(1));
            QCoreApplication::processEvents();
        }
    }

    // The exit-address sequence has written the connected event since the journal held
    // `entries`; a restart after this point no longer cuts into it.
    bool connectedEventSince(std::size_t entries) {
        const auto all = services.events.entries();
        return all.size() > entries && all.back().kind == EventKind::connected;
    }

    // Connected, with the exit address found and the connected event journalled.
    AppState& connectedTo(std::optional<std::string> server, AppState::Hooks hooks = {}) {
        auto& vm = ready(std::move(hooks));
        vm.connection.selectServer(std::move(server));
        const auto entries = services.events.entries().size();
        await(vm.connection.connect());
        EXPECT_TRUE(runWithRequests([&] { return connectedEventSince(entries); }));
        EXPECT_TRUE(vm.health.externalIP());
        return vm;
    }

    // From now on, `switching` as it stands at each change of the tunnel's state.
    void recordSwitching(AppState& vm) {
        QObject::connect(&vm.vpn(), &vpn::VpnManager::stateChanged, &scope,
                         [this] { switchingAtEachState.push_back(model->vpn().switching()); });
    }

    void stopTunnel(AppState& vm) {
        vm.connection.disconnect();
        ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));
    }

    std::vector<bool> switchingAtEachState;
    // Ends the recording before the state object goes.
    QObject scope;
};

}  // namespace nimbra::app::test
