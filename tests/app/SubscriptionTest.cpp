// The subscription refresh: its outcomes, the end with and without the kill switch's hold, the
// return of a held subscription, and the traffic levels.
#include <gtest/gtest.h>

#include <limits>

#include <QSignalSpy>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TrafficText.hpp"
#include "App/Data/Settings/SettingsKeys.hpp"
#include "tests/app/AppStateFixture.hpp"

namespace nimbra::app {
namespace {

using namespace test;
using Kind = data::EventLog::Kind;
using State = vpn::Connection::State;

// Scripts the backend's answer to the subscription request, runs one refresh at a time and reads
// what it did to the account state, the cache, the daemon, the journal and the notifications. A
// test signs in through ready(), brings up a tunnel if it needs one, and scripts the answer last,
// so that sign-in and connecting still get the service's usual replies. Stopping or reconnecting
// the tunnel can go on after the awaited refresh returns, so those tests wait for the connection
// state before they count daemon commands.
constexpr const char* subscriptionPath = "/v1/subscription";
// The cases with an unreachable backend close the path on all three roles, while a scripted answer
// is set on "backend" alone.
constexpr const char* backendRoles[] = {"backend", "backend-proxy-1", "backend-proxy-2"};

// The code in the body decides what the refresh reports: 402 with "subscription_unpaid" becomes
// the gate of that name, while 422 with "validation_error" becomes the toast
// "err_validation_error".
Rule errorAnswer(int status, std::string code) {
    auto out = answering("backend", "GET", subscriptionPath, status);
    out.body = Json{{"error", {{"code", code}, {"message", "scripted"}}}}.dump();
    out.contentType = "application/json";
    return out;
}

class SubscriptionRefreshTest : public AppStateTest {
protected:
    // Signed in with the demo account's subscription; the loops stopped so that only the test
    // asks.
    AppState& ready() {
        auto& vm = signedIn();
        vm.refresh.stopPolling();
        return vm;
    }

    // Passing false drops the rules set before, so each answer replaces the last one. In the same
    // way setRules({}, false) brings back the service's own answer.
    void answerSubscription(Rule rule) { service->setRules({std::move(rule)}, false); }

    // The server list is empty, yet the reply still counts as a subscription, so a traffic test
    // needs to vary nothing but the plan.
    void answerPlan(Json plan) {
        auto out = rule("backend", "GET", subscriptionPath);
        out.body = Json{{"updated_at", "2025-03-19T07:00:00Z"},
                        {"servers", Json::array()},
                        {"plan", std::move(plan)}}
                       .dump();
        out.contentType = "application/json";
        answerSubscription(out);
    }

    // Empty means that no level was ever stored, which the tests keep apart from a stored 0.
    std::optional<std::int64_t> storedLevel() const {
        return settings->integer(keys::trafficLevelKey);
    }
};

TEST_F(SubscriptionRefreshTest, EveryOutcomeOfTheRefresh) {
    enum class Then { stays, signsOut };
    struct Case {
        const char* name;
        // Runs after sign-in and after the cache is prepared, so it affects only the refresh under
        // test.
        std::function<void()> script;
        bool cached;  // a valid signed subscription is in the cache, nothing is held in memory
        // The gate, offline and hasSubscription are compared only when the case stays signed in.
        std::optional<std::string> gate;
        bool offline;
        bool hasSubscription;
        Then then;
        // Empty means that no toast may be showing, not that the toast is left unchecked.
        std::optional<ToastMessage::Kind> toast;
        std::string toastKey;
    };
    const auto status = [this](int code, std::string body) {
        // Captures by value because the script runs later from the table, when the parameters of
        // this call are gone.
        return [=, this] { answerSubscription(errorAnswer(code, body)); };
    };
    // Sends a status without an error code. The refresh then has to go by the status itself, as
    // when a bare 500 ends in "err_server_error".
    const auto plain = [this](int code) {
        return
            [=, this] { answerSubscription(answering("backend", "GET", subscriptionPath, code)); };
    };
    // The answers fall into groups. 402, 404 and 409 set a gate and leave no subscription; 401 and
    // 403 sign out; a closed connection, 500, 429 or an unreadable body counts as offline, where a
    // cached subscription is used without a toast and a missing one raises an error toast. 422
    // raises a toast too, but is not taken for being offline.
    const std::vector<Case> cases = {
        {"answer", [] {}, false, std::nullopt, false, true, Then::stays, {}, {}},
        {"unpaid",
         status(402, "subscription_unpaid"),
         true,
         "subscription_unpaid",
         false,
         false,
         Then::stays,
         {},
         {}},
        {"ended",
         status(404, "no_subscription"),
         true,
         "no_subscription",
         false,
         false,
         Then::stays,
         {},
         {}},
        {"device limit",
         status(409, "device_limit_reached"),
         false,
         "device_limit_reached",
         false,
         false,
         Then::stays,
         {},
         {}},
        {"kicked", status(403, "device_kicked"), false, std::nullopt, false, false, Then::signsOut,
         ToastMessage::Kind::Warning, "toast_device_kicked"},
        {"refused token", plain(401), false, std::nullopt, false, false, Then::signsOut, {}, {}},
        {"unreachable, cached",
         [this] {
             for (const auto role : backendRoles)
                 service->setRules({closing(role, "GET", subscriptionPath)}, true);
         },
         true,
         std::nullopt,
         true,
         true,
         Then::stays,
         {},
         {}},
        {"server error, no cache", plain(500), false, std::nullopt, true, false, Then::stays,
         ToastMessage::Kind::Error, "err_server_error"},
        {"rate limited, no cache", status(429, "rate_limited"), false, std::nullopt, true, false,
         Then::stays, ToastMessage::Kind::Error, "err_rate_limited"},
        {"unreadable answer, cached",
         [this] {
             auto out = rule("backend", "GET", subscriptionPath);
             // Valid JSON with a string where the list of servers belongs, so it is reading the
             // reply that fails and not the transfer.
             out.body = R"({"servers": "no"})";
             out.contentType = "application/json";
             answerSubscription(out);
         },
         true,
         std::nullopt,
         true,
         true,
         Then::stays,
         {},
         {}},
        {"other code", status(422, "validation_error"), false, std::nullopt, false, false,
         Then::stays, ToastMessage::Kind::Error, "err_validation_error"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's script, so that the sign-in that follows gets a good
        // subscription again.
        service->reset();
        auto& vm = ready();
        // Sign-in must have filled both memory and cache. Otherwise the cached cases would start
        // without the entry they are meant to fall back on.
        ASSERT_TRUE(vm.account.subscriptionData());
        ASSERT_TRUE(services.cache.validSubscription());
        // The starting point: nothing held in memory, the cache as the case wants it.
        vm.account.setSubscriptionData(std::nullopt);
        if (!c.cached) services.cache.clearSubscription();
        c.script();

        await(vm.account.refreshSubscription());

        if (c.toast) {
            ASSERT_TRUE(vm.root.toast());
            EXPECT_EQ(vm.root.toast()->kind, *c.toast);
            EXPECT_EQ(vm.root.toast()->text.toStdString(), text(c.toastKey));
        } else {
            EXPECT_FALSE(vm.root.toast());
        }
        if (c.then == Then::signsOut) {
            // The sign-out may finish only after the refresh has returned, so the phase is waited
            // for.
            ASSERT_TRUE(runUntil([&] { return vm.root.phase() == Phase::Auth; }));
        } else {
            EXPECT_EQ(vm.root.phase(), Phase::Main);
            EXPECT_EQ(vm.account.subscriptionGate(), c.gate);
            EXPECT_EQ(vm.account.offline(), c.offline);
            EXPECT_EQ(vm.account.hasSubscription(), c.hasSubscription);
            // The cache moves with the subscription, except while offline.
            if (!c.offline) {
                // Two empty values are equal as well: after a 402 both sides must be empty, after
                // a good answer both must hold the same subscription.
                EXPECT_EQ(services.cache.validSubscription(), vm.account.subscriptionData());
            }
        }
        // Nothing was up, so nothing is stopped or held, and nothing is announced.
        EXPECT_EQ(daemon->count("hold") + daemon->count("disconnect"), 0u);
        EXPECT_TRUE(notifications->posted.empty());
    }
}

TEST_F(SubscriptionRefreshTest, OfflineWithoutACacheTellsOnceAndAGateKeepsTheCacheUnread) {
    auto& vm = ready();
    // Counts changes, which tells a repeated toast from one that is merely still showing.
    QSignalSpy toasts(&vm.root, &RootState::toastChanged);
    for (const auto role : backendRoles)
        service->setRules({closing(role, "GET", subscriptionPath)}, true);
    vm.account.setSubscriptionData(std::nullopt);
    services.cache.clearSubscription();

    await(vm.account.refreshSubscription());
    ASSERT_TRUE(vm.root.toast());
    EXPECT_EQ(vm.root.toast()->text.toStdString(), text("err_network"));
    EXPECT_TRUE(vm.account.offline());
    // The next polls while still offline add no message.
    await(vm.account.refreshSubscription());
    await(vm.account.refreshSubscription());
    // Three failed refreshes, one change: only the step from online to offline is announced.
    EXPECT_EQ(toasts.count(), 1);

    // Back online and then ended: the gate is set; a later unreachable backend does not bring
    // the (fresh) cache back, and going offline again says so.
    service->setRules({}, false);
    await(vm.account.refreshSubscription());
    EXPECT_FALSE(vm.account.offline());
    ASSERT_TRUE(services.cache.validSubscription());
    answerSubscription(errorAnswer(404, "no_subscription"));
    await(vm.account.refreshSubscription());
    ASSERT_EQ(vm.account.subscriptionGate(), "no_subscription");
    EXPECT_FALSE(services.cache.validSubscription());
    // Written straight into the cache after the gate had emptied it. With an entry there to be
    // read, the missing subscription below shows that the gate keeps it from being used.
    data::SubscriptionResponse stale;
    stale.updatedAt = "2025-01-01T00:00:00Z";
    services.cache.saveSubscription(stale);
    for (const auto role : backendRoles)
        service->setRules({closing(role, "GET", subscriptionPath)}, true);
    await(vm.account.refreshSubscription());
    EXPECT_TRUE(vm.account.offline());
    EXPECT_FALSE(vm.account.hasSubscription());
    EXPECT_EQ(vm.account.subscriptionGate(), "no_subscription");
    // One change for each time it went offline; the good answer and the 404 in between added none.
    EXPECT_EQ(toasts.count(), 2);
}

TEST_F(SubscriptionRefreshTest, UnpaidWhileConnectedHoldsTheBlockAndTheNextAnswerReconnects) {
    auto& vm = ready();
    connectTunnel(vm);
    // With this setting on, the end of the subscription sends "hold" to the daemon in place of
    // "disconnect".
    settings->setBool(keys::killSwitchKey, true);
    daemon->on("hold", {FakeDaemon::reply({{"ok", true}, {"killswitch", true}})});
    answerSubscription(errorAnswer(402, "subscription_unpaid"));
    // Taken after connecting, so that the difference below belongs to the refresh alone.
    const auto stopsBefore = vm.connection.stopRequests();

    await(vm.account.refreshSubscription());

    EXPECT_EQ(daemon->count("hold"), 1u);
    EXPECT_EQ(daemon->count("disconnect"), 0u);
    EXPECT_TRUE(vm.vpn().heldBySubscription());
    EXPECT_TRUE(vm.vpn().killSwitchHolding());
    EXPECT_EQ(vm.vpn().connectionState(), State::Disconnected);
    // A hold counts as a stop request although no "disconnect" is sent.
    EXPECT_EQ(vm.connection.stopRequests(), stopsBefore + 1);
    EXPECT_EQ(vm.account.subscriptionGate(), "subscription_unpaid");
    EXPECT_FALSE(vm.account.hasSubscription());
    EXPECT_EQ(logged("vpn: subscription ended (subscription_unpaid) — kill switch keeps the block"),
              1);
    const auto kinds = journal();
    // Guards the index below: size() is unsigned, so with a single entry size() - 2 would wrap
    // round to a huge number.
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], Kind::subEnded);
    EXPECT_EQ(kinds.back(), Kind::killSwitch);
    ASSERT_EQ(notifications->posted.size(), 1u);
    const auto& ended = notifications->posted.front();
    EXPECT_EQ(ended.identifier, "subscription_ended");
    EXPECT_EQ(ended.title, text("gate_unpaid_title"));
    EXPECT_EQ(ended.body, text("notif_vpn_blocked_unpaid_text"));

    // A second ending answer finds the tunnel held and leaves it alone.
    await(vm.account.refreshSubscription());
    EXPECT_EQ(daemon->count("hold"), 1u);
    EXPECT_EQ(notifications->posted.size(), 1u);

    // The daemon takes a while to answer the reconnect.
    daemon->on("connect", {FakeDaemon::reply({{"ok", true}, {"pid", 4243}}, 1s)});
    service->setRules({}, false);
    await(vm.account.refreshSubscription());
    EXPECT_FALSE(vm.account.subscriptionGate());
    EXPECT_EQ(logged("vpn: subscription is active again — reconnecting"), 1);
    // The reconnect runs on after the refresh, as work the services know of: whoever ends them
    // waits for it.
    EXPECT_FALSE(services.idle());
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Connected; }));
    // One from connecting at the start of the test and one from the reconnect.
    EXPECT_EQ(daemon->count("connect"), 2u);
    EXPECT_FALSE(vm.vpn().heldBySubscription());
}

TEST_F(SubscriptionRefreshTest, EndedWithoutTheKillSwitchTurnsTheVpnOff) {
    auto& vm = ready();
    connectTunnel(vm);
    answerSubscription(errorAnswer(404, "no_subscription"));

    await(vm.account.refreshSubscription());
    // The disconnect may still be running when the refresh returns; counting the commands before
    // it is over could miss it.
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));

    EXPECT_EQ(daemon->count("hold"), 0u);
    EXPECT_EQ(daemon->count("disconnect"), 1u);
    EXPECT_FALSE(vm.vpn().heldBySubscription());
    EXPECT_EQ(logged("vpn: subscription ended (no_subscription) — VPN turned off"), 1);
    EXPECT_EQ(journal().back(), Kind::subEnded);
    ASSERT_EQ(notifications->posted.size(), 1u);
    EXPECT_EQ(notifications->posted[0].title, text("notif_sub_ended_title"));
    EXPECT_EQ(notifications->posted[0].body, text("notif_vpn_off_ended_text_mac"));
}

TEST_F(SubscriptionRefreshTest, DeviceLimitWhileConnectedIsAnOrdinaryDisconnect) {
    auto& vm = ready();
    connectTunnel(vm);
    // The kill switch is on, and still no hold is expected: reaching the device limit does not
    // count as the subscription ending, so there is no notification either.
    settings->setBool(keys::killSwitchKey, true);
    answerSubscription(errorAnswer(409, "device_limit_reached"));
    const auto stopsBefore = vm.connection.stopRequests();

    await(vm.account.refreshSubscription());
    ASSERT_TRUE(runUntil([&] { return vm.vpn().connectionState() == State::Disconnected; }));

    EXPECT_EQ(vm.account.subscriptionGate(), "device_limit_reached");
    // The cache is emptied here just as it is for an ended subscription.
    EXPECT_FALSE(services.cache.validSubscription());
    EXPECT_EQ(vm.connection.stopRequests(), stopsBefore + 1);
    EXPECT_EQ(daemon->count("hold"), 0u);
    EXPECT_EQ(daemon->count("disconnect"), 1u);
    EXPECT_TRUE(notifications->posted.empty());
    EXPECT_EQ(logged("vpn: subscription ended"), 0);
}

TEST_F(SubscriptionRefreshTest, TrafficLevelsAreAnnouncedOnceEachAndFallSilently) {
    auto& vm = ready();
    struct Step {
        const char* name;
        Json plan;
        bool accept;
        // What was handed to the notification service, even if it was refused: the "refused" step
        // expects "traffic_75" here and a level that stays 0.
        std::optional<std::string> posted;  // identifier of the notification, if one
        std::optional<std::int64_t> level;  // stored afterwards
    };
    const auto trial = [](std::int64_t used, std::int64_t limit) {
        return Json{{"is_trial", true}, {"traffic_limit_mb", limit}, {"traffic_used_mb", used}};
    };
    // At this size, multiplying the used amount by 100 would overflow. huge / 2 is rounded down,
    // so it lies just below half and gives level 0, while huge - 1 gives 90.
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    // The steps share one stored level, so their order matters. 740 of 1000 is 74 %, which passes
    // 50 and is announced; 745 stays on that level and is silent; 999 goes straight to 90 with one
    // notification. 10 drops the level to 0 without a word, so 760 can announce 75 again. A
    // refused notification leaves the level at 0, and the next refresh tries once more. With a
    // limit of 0 there is no share to work out, and 90 stays.
    const std::vector<Step> steps = {
        {"not a trial", Json{{"traffic_limit_mb", 1000}, {"traffic_used_mb", 999}}, true, {}, {}},
        {"no limit", Json{{"is_trial", true}, {"traffic_used_mb", 999}}, true, {}, {}},
        {"below half", trial(499, 1000), true, {}, {}},
        {"74 %", trial(740, 1000), true, "traffic_50", 50},
        {"same level", trial(745, 1000), true, {}, 50},
        {"99.9 % skips 75", trial(999, 1000), true, "traffic_90", 90},
        {"a new period", trial(10, 1000), true, {}, 0},
        {"refused", trial(760, 1000), false, "traffic_75", 0},
        {"taken next time", trial(760, 1000), true, "traffic_75", 75},
        {"used beyond the limit", trial(5000, 1000), true, "traffic_90", 90},
        {"a plan that is not limited leaves the level", trial(900, 0), true, {}, 90},
        {"numbers near the end of the type", trial(huge / 2, huge), true, {}, 0},
        {"and their rise", trial(huge - 1, huge), true, "traffic_90", 90},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        notifications->posted.clear();
        notifications->accept = step.accept;
        answerPlan(step.plan);
        await(vm.account.refreshSubscription());
        // A failed refresh would post nothing either, so without this check the silent steps could
        // pass for the wrong reason.
        ASSERT_TRUE(vm.account.hasSubscription());
        if (step.posted) {
            ASSERT_EQ(notifications->posted.size(), 1u);
            EXPECT_EQ(notifications->posted[0].identifier, *step.posted);
        } else {
            EXPECT_TRUE(notifications->posted.empty());
        }
        EXPECT_EQ(storedLevel(), step.level);
    }
}

TEST_F(SubscriptionRefreshTest, TrafficNotificationTextsFollowTheLevelAndTheTerm) {
    auto& vm = ready();
    struct Case {
        std::int64_t used, limit;
        bool term;
        const char* title;
        const char* mb;
        const char* gb;
    };
    for (const auto& c : {
             // 600 of 1000 is 60 % and 1600 of 2048 about 78 %, levels 50 and 75, which use the
             // "left" texts. 950 of 1000 is 95 % and 1900 of 2048 about 93 %, both level 90, which
             // uses the "out" texts. Each pair has one case with the term and one without.
             Case{600, 1000, false, "notif_traffic_left_title", "notif_traffic_left_text",
                  "notif_traffic_left_text_gb"},
             Case{1600, 2048, true, "notif_traffic_left_title_term", "notif_traffic_left_text_term",
                  "notif_traffic_left_text_term_gb"},
             Case{950, 1000, true, "notif_traffic_out_title_term", "notif_traffic_out_text_term",
                  "notif_traffic_out_text_term_gb"},
             Case{1900, 2048, false, "notif_traffic_out_title", "notif_traffic_out_text",
                  "notif_traffic_out_text_gb"},
         }) {
        SCOPED_TRACE(c.title);
        // Each case must rise from no level. The last two both reach 90, so with the level kept
        // the second of them would post nothing.
        settings->remove(keys::trafficLevelKey);
        notifications->posted.clear();
        Json plan{{"is_trial", true}, {"traffic_limit_mb", c.limit}, {"traffic_used_mb", c.used}};
        // This value in the plan is what selects the texts ending in "_term".
        if (c.term) plan["traffic_reset"] = "once";
        answerPlan(plan);
        await(vm.account.refreshSubscription());
        ASSERT_EQ(notifications->posted.size(), 1u);
        EXPECT_EQ(notifications->posted[0].title, text(c.title));
        // The expected body comes from the same formatter, given both the MB and the GB key, so
        // this checks which texts and numbers are chosen rather than how they are formatted.
        EXPECT_EQ(notifications->posted[0].body,
                  data::TrafficText::text(c.mb, c.gb, {c.used, c.limit}, services.localization));
    }
}

TEST_F(SubscriptionRefreshTest, WithoutANotificationServiceNoLevelIsStored) {
    auto& vm = ready();
    // The pointer may be null, and the refresh has to get through without it.
    services.notifications = nullptr;
    // 80 % would announce level 75. Storing it without a notification would mark it as told, and
    // the user would never hear of it.
    answerPlan(Json{{"is_trial", true}, {"traffic_limit_mb", 1000}, {"traffic_used_mb", 800}});
    await(vm.account.refreshSubscription());
    EXPECT_FALSE(storedLevel());
}

TEST_F(SubscriptionRefreshTest, ExtensionStepLeavesTheTokensAloneWhileDisconnected) {
    auto& vm = ready();
    clock.advance(std::chrono::seconds(3600));  // the tokens are due for a refresh
    EXPECT_FALSE(await(vm.account.applySubscriptionFromExtension()));
    // No token request goes out even though the tokens are due, because no tunnel is up.
    EXPECT_EQ(requestsTo("site-eu", "POST", "/oauth/token"), 0u);
}

}  // namespace
}  // namespace nimbra::app
