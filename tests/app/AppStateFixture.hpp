#pragma once

// The state object over the application's real services, for the tests of its parts.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>

#include "App/AppServices.hpp"
#include "App/Core/Completion.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "App/State/AppState.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/QtTestSupport.hpp"
#include "tests/fakes/RecordingNotifications.hpp"
#include "tests/fakes/ServiceOptions.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tests/vpn/FakeDaemon.hpp"
#include "tools/nimbra-devservice/DevService.hpp"

namespace nimbra::app::test {

using namespace std::chrono_literals;

using data::Json;
using Phase = RootState::Phase;
using devservice::Rule;
using nimbra::test::pumpUntil;
using vpn::test::FakeDaemon;

template <class T>
inline T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

inline Rule rule(std::string role, std::string method, std::string path) {
    Rule out;
    out.role = std::move(role);
    out.method = std::move(method);
    out.path = std::move(path);
    return out;
}

inline Rule answering(std::string role, std::string method, std::string path, int status) {
    auto out = rule(std::move(role), std::move(method), std::move(path));
    out.status = status;
    return out;
}

inline Rule closing(std::string role, std::string method, std::string path) {
    auto out = rule(std::move(role), std::move(method), std::move(path));
    out.action = Rule::Action::close;
    return out;
}

inline Rule delayed(std::string role, std::string method, std::string path, int ms) {
    auto out = rule(std::move(role), std::move(method), std::move(path));
    out.delayMs = ms;
    return out;
}

// The state object over the application's real services, against the local service on
// loopback and a scripted daemon, on a clock the test moves. The service tunnel is never tried
// (no usable network path).
class AppStateTest : public nimbra::test::LocalServiceTest {
protected:
    // Work the state object started and left running ends while the services it uses exist.
    ~AppStateTest() override {
        model.reset();
        pumpUntil([&] { return services.idle(); });
        QCoreApplication::sendPostedEvents();
    }

    // An interface text in the services' language.
    std::string text(std::string_view key) const { return services.localization.string(key); }

    AppState& make() {
        model = std::make_unique<AppState>(services, daemon, registrar, hooks);
        core::ManualClock::settle();
        return *model;
    }

    // Runs the loop, moving the clock on by `step` each turn, until `done` holds.
    template <typename Done>
    bool runUntil(Done done, core::Clock::Duration step = 100ms) {
        return pumpUntil([&] {
            if (done()) return true;
            clock.advance(step);
            return false;
        });
    }

    std::int64_t nowSeconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch())
            .count();
    }

    // A session of the demo account on "eu", stored as a previous run left it.
    void storeSession(std::int64_t expiresIn = 3600) {
        const auto issued = service->issueTokens("eu");
        services.tokenStore.save(
            {issued.accessToken, issued.refreshToken, nowSeconds() + expiresIn}, "eu");
    }

    // Started with the stored session and in the main phase.
    AppState& signedIn(std::int64_t expiresIn = 3600) {
        storeSession(expiresIn);
        auto& vm = make();
        await(vm.sessionController.bootstrap());
        EXPECT_EQ(vm.root.phase(), Phase::Main);
        return vm;
    }

    // Connected through the state object with the held subscription's servers.
    void connectTunnel(AppState& vm) {
        daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4242}})});
        ASSERT_FALSE(vm.account.tunnelServers().empty());
        await(vm.connection.connect());
        ASSERT_EQ(vm.vpn().connectionState(), vpn::Connection::State::Connected);
    }

    std::size_t requestsTo(std::string_view role, std::string_view method,
                           std::string_view path) const {
        std::size_t n = 0;
        for (const auto& request : service->requests(role))
            n += request.method == method && request.path == path;
        return n;
    }

    // A switch that shows until `endSwitch()`, as a restart that has not yet stopped anything.
    void beginSwitch(vpn::VpnManager& vpn) {
        heldSwitch.emplace();
        heldRestart.emplace(vpn.restart("test", {[go = *heldSwitch] { return go.wait(); }, {}}));
        ASSERT_TRUE(vpn.switching());
    }
    // The held switch is abandoned: nothing was stopped, nothing connects.
    void endSwitch() {
        heldSwitch->set(false);
        ASSERT_TRUE(pumpUntil([&] { return heldRestart->isReady(); }));
    }

    std::vector<data::EventLog::Kind> journal() {
        std::vector<data::EventLog::Kind> kinds;
        for (const auto& entry : services.events.entries()) kinds.push_back(entry.kind);
        return kinds;
    }

    int logged(std::string_view prefix) {
        int n = 0;
        for (const auto& line : services.log.lines())
            n += line.substr(line.find("  ") + 2).rfind(prefix, 0) == 0;
        return n;
    }

    void siteUnreachable(std::string method, std::string path) {
        for (const auto role : {"site-eu", "site-eu-proxy"})
            service->setRules({closing(role, method, path)}, true);
    }

    nimbra::test::TempDir dir;
    core::ManualClock clock;
    std::shared_ptr<nimbra::test::RecordingNotifications> notifications =
        std::make_shared<nimbra::test::RecordingNotifications>();
    data::MemorySecretStore secrets;
    std::shared_ptr<data::InMemoryKeyValueStore> settings =
        std::make_shared<data::InMemoryKeyValueStore>();
    AppServices services{[this] {
        auto options = nimbra::test::localServiceOptions(clock, secrets, *service, dir.path);
        options.settings = settings;
        options.machineIdFile = dir.path / "machine-id";
        options.notifications = notifications;
        return options;
    }()};
    std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>(clock);
    std::shared_ptr<vpn::test::FakeDaemonRegistrar> registrar =
        std::make_shared<vpn::test::FakeDaemonRegistrar>();
    // What make() plugs into the state object.
    AppState::Hooks hooks;
    std::optional<core::Completion<bool>> heldSwitch;
    std::optional<QCoro::Task<bool>> heldRestart;
    std::unique_ptr<AppState> model;
};

}  // namespace nimbra::app::test
