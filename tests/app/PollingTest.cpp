/*
 * Checks when the account data is fetched again: by the background loops, on return to the
 * foreground and at the user's request, and what is done with the configuration reply. The first
 * tests only compute periods from the server's configuration, the offline flag and the trial's
 * traffic. The others sign in, move the manual clock and count the requests that reach the
 * scripted service. Since the loops run by themselves after a sign-in, tests of a single refresh
 * stop them first.
 */
#include "tests/app/AppStateFixture.hpp"

#include <QSignalSpy>

#include "App/Data/Models/LocalizationProvider.hpp"

namespace nimbra::app {
namespace {

using namespace test;
using Schedule = AccountRefresh::PollSchedule;

// Periods are in seconds and keyed by the loop's name; a loop that is not named keeps its default.
data::AppConfig polling(std::map<std::string, std::int64_t> periods) {
    data::AppConfig config;
    config.polling = std::move(periods);
    return config;
}

// No limit given stands for a plan without one, which is not the same as a limit of 0.
data::SubscriptionResponse trial(std::optional<std::int64_t> limitMb, std::int64_t usedMb,
                                 bool isTrial = true) {
    data::SubscriptionResponse subscription;
    data::PlanInfo plan;
    plan.isTrial = isTrial;
    plan.trafficLimitMb = limitMb;
    plan.trafficUsedMb = usedMb;
    subscription.plan = plan;
    return subscription;
}

class PollingTest : public AppStateTest {};

// A period of 0 or less turns the action off but keeps the loop awake every 60 s, so a later
// configuration can turn it on again. Offline the sleep is 30 s in every case, while the period
// itself stays as configured.
TEST_F(PollingTest, EachLoopSleepsItsPeriodFromTheServerWithinOneSecondAndADay) {
    struct Case {
        const char* name;
        std::optional<std::map<std::string, std::int64_t>> periods;
        bool offline;
        // The first number is the period, which decides whether the loop acts; the second is how
        // long it sleeps.
        Schedule subscription, balance, appConfig;
    };
    // A period this long must not overflow when it is turned into clock time; it is cut to a day,
    // 86400 s.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 1000;  // 2^63 ms
    const Case cases[] = {
        {"no configuration", std::nullopt, false, {300, 300}, {300, 300}, {3600, 3600}},
        {"offline", std::nullopt, true, {300, 30}, {300, 30}, {3600, 30}},
        {"action off",
         std::map<std::string, std::int64_t>{{"subscription", 0}, {"balance", -5}},
         false,
         {0, 60},
         {-5, 60},
         {3600, 3600}},
        {"action off, offline",
         std::map<std::string, std::int64_t>{{"subscription", 0}},
         true,
         {0, 30},
         {300, 30},
         {3600, 30}},
        {"server periods",
         std::map<std::string, std::int64_t>{{"app_config", 45}},
         false,
         {300, 300},
         {300, 300},
         {45, 45}},
        {"server periods, offline",
         std::map<std::string, std::int64_t>{{"app_config", 45}},
         true,
         {300, 30},
         {300, 30},
         {45, 30}},
        {"too long",
         std::map<std::string, std::int64_t>{{"balance", huge}},
         false,
         {300, 300},
         {86400, 86400},
         {3600, 3600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An applied configuration stays in the settings, so the one from the case before has to
        // go first.
        settings->remove("endpoints_config_eu");
        if (c.periods) services.endpoints.apply("eu", polling(*c.periods));
        auto& vm = make();
        vm.account.setOffline(c.offline);
        // The second argument is the default that applies when the server names no period for the
        // loop.
        EXPECT_EQ(vm.refresh.pollSchedule("subscription", 300), c.subscription);
        EXPECT_EQ(vm.refresh.pollSchedule("balance", 300), c.balance);
        EXPECT_EQ(vm.refresh.pollSchedule("app_config", 3600), c.appConfig);
    }
}

// At 600 of 1000 MB the period falls to 120 s and at 800 to 60 s; 499 leaves it at 300. Once the
// traffic is used up there is nothing left to watch closely, and the base period returns.
TEST_F(PollingTest, ALimitedTrialPollsItsSubscriptionSoonerAsTheTrafficRunsOut) {
    struct Case {
        std::optional<std::int64_t> limit;
        std::int64_t used;
        bool isTrial;
        std::int64_t base, period;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The rule only ever shortens: a base of 45 s stays below the 60 s, and a base of 0 stays off.
    // The case near the largest integer shows that the share used is found without overflow.
    for (const auto& c : {
             Case{1000, 499, true, 300, 300},
             Case{1000, 600, true, 300, 120},
             Case{1000, 800, true, 300, 60},
             Case{1000, 1000, true, 300, 300},
             Case{1000, 5000, true, 300, 300},
             Case{1000, 600, false, 300, 300},
             Case{1000, 800, true, 45, 45},
             Case{std::nullopt, 800, true, 300, 300},
             Case{0, 800, true, 300, 300},
             Case{max, max - 1, true, 300, 60},
             Case{1000, 800, true, 0, 0},
         }) {
        SCOPED_TRACE(testing::Message() << c.used << "/" << c.limit.value_or(-1));
        auto& vm = make();
        vm.account.setSubscriptionData(trial(c.limit, c.used, c.isTrial));
        EXPECT_EQ(vm.refresh.trafficAwarePollSeconds(c.base), c.period);
    }
}

TEST_F(PollingTest, LoopsSleepFirstThenActOnlyInTheMainPhase) {
    // Only the balance loop acts, at its default period: no configuration arrives to change it,
    // and every wait below lets the loop's request end before the clock moves on.
    services.endpoints.apply("eu", polling({{"subscription", 0}, {"app_config", 0}}));
    // Keeps the configuration request from replacing the periods just applied.
    service->setRules({answering("backend", "GET", "/v1/app-config", 500)}, true);
    auto& vm = signedIn();
    // Counts finished loads and not just requests sent. The loop begins its next sleep only after
    // its action has ended, so moving the clock earlier would shift the following period.
    QSignalSpy loaded(&vm.account, &AccountStore::balancesChanged);
    const auto balances = [&] { return requestsTo("backend", "GET", "/v1/balance"); };
    const auto start = balances();

    clock.advance(std::chrono::seconds(299));
    // Gives work that was woken a chance to run; otherwise a request still on its way would be
    // missed by the check.
    core::ManualClock::settle();
    EXPECT_EQ(balances(), start);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() == 1; }));
    EXPECT_EQ(balances(), start + 1);

    // Calling it again restarts the loops, and never leaves more than one of each.
    vm.refresh.startPolling();
    // Three starts in all, counting the sign-in's. Had the old loops stayed, the next 300 s would
    // bring more than one request.
    vm.refresh.startPolling();
    clock.advance(std::chrono::seconds(300));
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() == 2; }));
    core::ManualClock::settle();
    EXPECT_EQ(balances(), start + 2);

    // Signed out, the loops are gone.
    vm.sessionController.logout(false);
    ASSERT_TRUE(runUntil([&] { return vm.root.phase() == Phase::Auth; }));
    const auto afterSignOut = balances();
    // Two full periods, enough for a loop that had survived the sign-out to show itself.
    clock.advance(std::chrono::seconds(600));
    core::ManualClock::settle();
    EXPECT_EQ(balances(), afterSignOut);
}

// The minute runs from the last refresh: 59 s later the call does nothing, and at 60 s it
// refreshes again.
TEST_F(PollingTest, TheForegroundRefreshesAtMostOnceAMinuteUnlessOffline) {
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    const auto balances = [&] { return requestsTo("backend", "GET", "/v1/balance"); };
    auto count = balances();

    vm.refresh.onForeground();
    // Waiting for the end of the refresh as well keeps the next call from meeting one that is
    // still running.
    ASSERT_TRUE(pumpUntil([&] { return balances() == count + 1 && !vm.refresh.revalidating(); }));
    clock.advance(std::chrono::seconds(59));
    vm.refresh.onForeground();
    core::ManualClock::settle();
    EXPECT_EQ(balances(), count + 1);
    clock.advance(std::chrono::seconds(1));
    vm.refresh.onForeground();
    ASSERT_TRUE(pumpUntil([&] { return balances() == count + 2 && !vm.refresh.revalidating(); }));

    vm.account.setOffline(true);
    // The clock has not moved since the last refresh, so only the offline state lets this one
    // through.
    vm.refresh.onForeground();
    ASSERT_TRUE(pumpUntil([&] { return balances() == count + 3 && !vm.refresh.revalidating(); }));
}

TEST_F(PollingTest, TheConfigurationReplyReachesTheEndpointsTunnelsAndHooksInOrder) {
    std::vector<std::string> steps;
    // Stored before the state object is made, so that bootstrap finds a session and goes on to
    // load the configuration.
    storeSession();
    // Made here by hand because the hooks are passed in at construction; each one used notes its
    // step, and their order in the list is what the test compares.
    model = std::make_unique<AppState>(
        services, daemon, registrar,
        AppState::Hooks{
            .clearWebSession = {},
            .warmFlag = {},
            .replaceRemoteContent =
                [&](const std::map<std::string, data::Json>& content) {
                    steps.push_back("content:" + std::to_string(content.size()));
                },
            .evaluateUpdateGate = [&] { steps.push_back("gate"); },
            .refreshLanguagePacks = [&]() -> QCoro::Task<> {
                steps.push_back("languages");
                co_return;
            },
            .deviceName = {},
            .detectCompetingVpn = {},
            .resolves = {},
        });
    auto& vm = *model;
    await(vm.sessionController.bootstrap());
    ASSERT_TRUE(pumpUntil([&] { return steps.size() == 3; }));
    // The first step is not compared, since its text depends on how much content the service
    // delivers.
    EXPECT_EQ(steps[1], "gate");
    EXPECT_EQ(steps[2], "languages");
    EXPECT_TRUE(services.endpoints.config("eu"));

    // A failed request applies nothing.
    steps.clear();
    // Removed so that a configuration found at the end could only come from the failed request.
    settings->remove("endpoints_config_eu");
    // The proxies have to fail too, or the request would succeed by another route.
    for (const auto role : {"backend", "backend-proxy-1", "backend-proxy-2"})
        service->setRules({answering(role, "GET", "/v1/app-config", 500)}, true);
    await(vm.refresh.refreshAppConfig());
    EXPECT_TRUE(steps.empty());
    EXPECT_FALSE(services.endpoints.config("eu"));
}

// Stopping the loops does not make a running request disappear. The services count it as work
// until it ends, so whoever tears them down can wait for idle().
TEST_F(PollingTest, ALoopsActionInFlightIsWorkTheServicesWaitFor) {
    services.endpoints.apply("eu", polling({{"subscription", 0}, {"app_config", 0}}));
    service->setRules({answering("backend", "GET", "/v1/app-config", 500)}, true);
    auto& vm = signedIn();
    service->setRules({delayed("backend", "GET", "/v1/balance", 300)}, false);
    const auto start = requestsTo("backend", "GET", "/v1/balance");

    clock.advance(std::chrono::seconds(300));
    // The loop must be inside its action here; stopping it during its sleep would leave nothing to
    // wait for.
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("backend", "GET", "/v1/balance") > start; }));
    // Stopped with the balance request in flight: the services must stay until it has ended.
    vm.refresh.stopPolling();
    EXPECT_FALSE(services.idle());
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    // The stopped loop finished the request it had begun and started no other.
    EXPECT_EQ(requestsTo("backend", "GET", "/v1/balance"), start + 1);
}

TEST_F(PollingTest, TheUserStartedRefreshReportsSuccessOnlyWhenTheSubscriptionCameThrough) {
    using Kind = ToastMessage::Kind;
    // The code in the body selects the text shown, as in err_validation_error for the 422 case.
    const auto failing = [](int status, std::string code) {
        auto out = answering("backend", "GET", "/v1/subscription", status);
        out.body = Json{{"error", {{"code", code}, {"message", "scripted"}}}}.dump();
        out.contentType = "application/json";
        return std::vector<Rule>{out};
    };
    const auto qtext = [this](std::string_view key) { return QString::fromStdString(text(key)); };
    // The status decides the outcome: 422 shows its error, 500 counts as offline and 404 with
    // no_subscription as an ended subscription. The last two show no toast, and no success either.
    struct Case {
        const char* name;
        std::vector<Rule> rules;
        std::optional<Kind> toast;  // the toast the refresh leaves shown; none: none shown
        QString toastText;
    };
    // In turn on one state object, so that each case starts from the one before.
    const std::vector<Case> cases = {
        {"answer", {}, Kind::Success, qtext("toast_refreshed")},
        {"error shown", failing(422, "validation_error"), Kind::Error,
         qtext("err_validation_error")},
        {"offline", failing(500, "server_error"), std::nullopt, {}},
        {"back online", {}, Kind::Success, qtext("toast_refreshed")},
        {"ended", failing(404, "no_subscription"), std::nullopt, {}},
    };
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->setRules(c.rules, false);
        // Made anew for each case, so it counts only this refresh's toasts and not one left from
        // the case before.
        QSignalSpy toasts(&vm.root, &RootState::toastChanged);
        await(vm.refresh.refreshAllInteractive());
        EXPECT_FALSE(vm.refresh.refreshing());
        if (!c.toast) {
            EXPECT_EQ(toasts.count(), 0);
            continue;
        }
        ASSERT_TRUE(vm.root.toast());
        EXPECT_EQ(vm.root.toast()->kind, *c.toast);
        EXPECT_EQ(vm.root.toast()->text, c.toastText);
    }
}

TEST_F(PollingTest, AConfigurationReplyForASiteTheUserHasLeftIsDropped) {
    auto& vm = signedIn();
    vm.refresh.stopPolling();
    // The start-up's own configuration request must be over, or it could store a reply after the
    // removal below and disturb the count.
    ASSERT_TRUE(pumpUntil([&] { return services.idle(); }));
    settings->remove("endpoints_config_eu");
    settings->remove("endpoints_config_ru");
    const auto eu = vm.session.site();
    service->setRules({delayed("backend", "GET", "/v1/app-config", 500)}, false);

    const auto before = requestsTo("backend", "GET", "/v1/app-config");
    auto refresh = vm.refresh.refreshAppConfig();
    // The site changes only after the request has left, so it is the reply and not the request
    // that meets the new site.
    ASSERT_TRUE(
        pumpUntil([&] { return requestsTo("backend", "GET", "/v1/app-config") == before + 1; }));
    vm.session.setSite(services.siteConfig("ru"));
    ASSERT_TRUE(pumpUntil([&] { return refresh.isReady(); }));
    EXPECT_FALSE(services.endpoints.config("eu"));
    // Dropped means stored nowhere: neither under the site asked for nor under the one now chosen.
    EXPECT_FALSE(services.endpoints.config("ru"));

    // Back on the site it was asked for, the reply is applied under that site.
    vm.session.setSite(eu);
    // The same delayed reply is accepted this time, so it was the change of site that caused the
    // drop.
    await(vm.refresh.refreshAppConfig());
    EXPECT_TRUE(services.endpoints.config("eu"));
    EXPECT_FALSE(services.endpoints.config("ru"));
}

}  // namespace
}  // namespace nimbra::app
