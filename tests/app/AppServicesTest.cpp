#include "App/AppServices.hpp"

#include <signal.h>

#include <functional>
#include <ostream>

#include <gtest/gtest.h>

#include <QCoroTask>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Stores/MemorySecretStore.hpp"
#include "Shared/Qt/ManualClock.hpp"
#include "tests/fakes/LocalService.hpp"
#include "tests/fakes/ServiceOptions.hpp"
#include "tests/fakes/TempDir.hpp"
#include "tests/vpn/FakeDaemon.hpp"

namespace nimbra::app {
namespace {

using data::Json;

int logged(data::AppLog& log, std::string_view prefix) {
    int n = 0;
    for (const auto& line : log.lines())
        n += line.substr(line.find("  ") + 2).rfind(prefix, 0) == 0;
    return n;
}

class AppServicesTest : public ::testing::Test {
protected:
    AppServicesTest() {
        // The local service's own host goes through the variant.
        services.tunnels.save(
            Json{{"domains", {"127.0.0.1"}},
                 {"tunnels", {{{"id", "a"}, {"region", "ru"}, {"outbound", {{"type", "vless"}}}}}}}
                .dump());
    }

    // A running service tunnel that requests have used.
    void tunnelInUse() {
        auto task = services.tunnelRoute.session();
        ASSERT_TRUE(QCoro::waitFor(std::move(task)));
        services.tunnelRoute.noteSuccess("the site is unreachable directly");
    }

    nimbra::test::TempDir dir;
    std::unique_ptr<devservice::DevService> service = nimbra::test::startedService();
    data::MemorySecretStore secrets;
    AppServices::Options options(core::Clock& clock) {
        auto options = nimbra::test::localServiceOptions(clock, secrets, *service, dir.path);
        options.serviceTunnelBinary = NIMBRA_FAKE_SINGBOX_BIN;
        options.serviceTunnelWorkDir = dir.path / "work";
        options.system = {[] { return std::optional<std::string>("Europe/Berlin"); },
                          [] { return std::optional<std::string>("DE"); }};
        options.pathUsable = [] { return true; };
        return options;
    }

    AppServices services{options(core::Clock::system())};
};

// With every site dead directly, the reachability walk goes on through the service tunnel.
TEST_F(AppServicesTest, TheSiteWalkAsksTheServiceTunnelWhenNoSiteAnswersDirectly) {
    tunnelInUse();
    std::vector<devservice::Rule> dead(2);
    dead[0].role = "site-eu";
    dead[1].role = "site-ru";
    for (auto& rule : dead) rule.status = 522;
    service->setRules(dead, false);
    auto walk = services.probes.anyPaymenterReachable();
    EXPECT_FALSE(QCoro::waitFor(std::move(walk)));
    // One probe directly and one through the tunnel, for each site.
    EXPECT_EQ(service->requests("site-eu").size(), 2u);
    EXPECT_EQ(service->requests("site-ru").size(), 2u);
}

// The catalogue is fetched like every backend call: routed, with the client's headers.
TEST_F(AppServicesTest, TheSiteCatalogueComesThroughTheApiClient) {
    auto refresh = services.catalogFetch.refresh(false);
    QCoro::waitFor(std::move(refresh));
    const auto requests = service->requests("backend");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/sites");
    bool platform = false;
    for (const auto& [name, value] : requests[0].headers) {
        platform |= name == "X-Nimbra-Platform" && value == "macos";
    }
    EXPECT_TRUE(platform);
    EXPECT_FALSE(services.catalog.siteIds().empty());
}

TEST_F(AppServicesTest, TheVpnComingUpAndTheQuitEndTheServiceTunnel) {
    core::ManualClock daemonClock;
    const data::TableLocalization texts("en", {}, {});
    vpn::VpnManager manager(
        services.vpnServices(std::make_shared<vpn::test::FakeDaemon>(daemonClock),
                             std::make_shared<vpn::test::FakeDaemonRegistrar>(), texts));
    services.attach(manager);

    tunnelInUse();
    emit manager.serviceTunnelStopRequested(QStringLiteral("the VPN is up"));
    EXPECT_FALSE(services.tunnelRoute.running());
    EXPECT_EQ(logged(services.log, "service tunnel stopped — the VPN is up"), 1);

    tunnelInUse();
    const pid_t engine = *services.tunnelProcess.pid();
    services.aboutToQuit();
    EXPECT_TRUE(
        nimbra::test::pumpUntil([&] { return ::kill(engine, 0) != 0; }, std::chrono::seconds(20)));
    core::ManualClock::settle();
}

// The log's lines still waiting for its delay are in its file once the application quits.
TEST_F(AppServicesTest, TheQuitWritesOutTheLog) {
    services.log.write("quit: the last line");
    services.aboutToQuit();
    data::AppLog next(secrets, *services.settings, dir.path / "app-log.enc");
    EXPECT_EQ(logged(next, "quit: the last line"), 1);
}

// Services that go while a request of theirs still waits for its answer: the exchange ends with
// them and touches nothing of theirs, nor the clock, afterwards.
struct LeftWaiting {
    const char* name;
    // The backend request left without an answer; none when null.
    const char* method;
    const char* path;
    std::function<QCoro::Task<>(AppServices&)> start;
    // A request answered as a dead route first, so that the fail-over probes; none when null.
    const char* deadPath = nullptr;
    // Where the work waits when no backend request shows it.
    std::function<bool(AppServices&)> reached = nullptr;
};

void PrintTo(const LeftWaiting& waiting, std::ostream* out) {
    *out << waiting.name;
}

class AppServicesLeavingTest : public AppServicesTest,
                               public ::testing::WithParamInterface<LeftWaiting> {};

TEST_P(AppServicesLeavingTest, ARequestStillWaitingEndsWithTheServices) {
    const LeftWaiting& waiting = GetParam();
    std::vector<devservice::Rule> rules;
    if (waiting.path) {
        devservice::Rule& hang = rules.emplace_back();
        hang.role = "backend";
        hang.method = waiting.method;
        hang.path = waiting.path;
        hang.action = devservice::Rule::Action::hang;
    }
    if (waiting.deadPath) {
        devservice::Rule& dead = rules.emplace_back();
        dead.role = "backend";
        dead.path = waiting.deadPath;
        dead.status = 522;
    }
    service->setRules(rules, false);
    auto clock = std::make_unique<core::ManualClock>();
    auto leaving = std::make_unique<AppServices>(options(*clock));
    leaving->detach(waiting.start(*leaving));
    ASSERT_TRUE(nimbra::test::pumpUntil([&] {
        if (waiting.reached) return waiting.reached(*leaving);
        const auto seen = service->requests("backend");
        return !seen.empty() && seen.back().method == waiting.method &&
               seen.back().path == waiting.path;
    }));

    leaving.reset();
    clock.reset();
    nimbra::test::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    service->reset();
    nimbra::test::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AppServicesLeavingTest,
    ::testing::Values(
        LeftWaiting{"Catalogue", "GET", "/v1/sites",
                    [](AppServices& services) { return services.catalogFetch.refresh(false); }},
        LeftWaiting{"LanguageList", "GET", "/v1/app-languages",
                    [](AppServices& services) { return services.languagePacks.refreshList(); }},
        // Raced against its time limit on the clock.
        LeftWaiting{"LanguagePack", "GET", "/v1/app-languages/is",
                    [](AppServices& services) -> QCoro::Task<> {
                        const data::LanguagePacks::Available pack{"is", "Íslenska", false, "2"};
                        co_await services.languagePacks.download(pack, false);
                    }},
        // Waiting in the fail-over's probe of the primary, on the probes' own session.
        LeftWaiting{"CatalogueInFailover", "HEAD", "/",
                    [](AppServices& services) { return services.catalogFetch.refresh(false); },
                    "/v1/sites"},
        // The service tunnel's start, waiting for an engine slow to open its ports.
        LeftWaiting{
            "ServiceTunnelStart", nullptr, nullptr,
            [](AppServices& services) -> QCoro::Task<> {
                const Json slow{{"type", "vless"}, {"fake_sing_box", {{"open_delay", 30}}}};
                services.tunnels.save(
                    Json{{"domains", {"127.0.0.1"}},
                         {"tunnels", {{{"id", "a"}, {"region", "ru"}, {"outbound", slow}}}}}
                        .dump());
                auto starting = services.tunnelRoute.session();
                co_await starting;
            },
            nullptr,
            [](AppServices& services) { return services.tunnelProcess.pid().has_value(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbra::app
