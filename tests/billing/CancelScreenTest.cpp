// The cancel screen's model: what it shows for each service and choice, the reason it sends, and
// cancellations made from it against the local service (allowed ways, none allowed, a store's
// plan, a token that cannot be had, a second press, a sign-out while the request is out).
#include "App/Data/Models/DisplayText.hpp"
#include "App/UI/Billing/CancelScreen.hpp"
#include "tests/billing/PriceConfirmFixture.hpp"

namespace nimbra::billing::test {
namespace {

// Holds only the strings whose exact wording is checked below, so the expectations do not depend
// on the app's real translations. Counts use "%d" and dates "%@": a limit of 3 becomes "3
// devices".
const data::TableLocalization cancelTexts("en",
                                          {{"devices_count", "%d devices"},
                                           {"cancel_until", "Active until %@"},
                                           {"cancel_when_period_note", "Works until %@."},
                                           {"cancel_confirm_now_text", "Ends now."},
                                           {"cancel_confirm_period_text", "Active until %@."},
                                           {"cancel_reason_price", "Too expensive"}},
                                          {});

// Each service gets the same expiry and leaves the device limit, product name and cancel types
// unset, so a case differs only by what it sets itself.
data::Service serviceOf(std::string id, std::string status) {
    data::Service out;
    out.id = std::move(id);
    out.status = std::move(status);
    out.expiresAt = "2035-04-12T00:00:00Z";
    return out;
}

TEST(CancelView, SummaryOfTheFirstActiveService) {
    auto limited = serviceOf("a", "active");
    // A limit and a name are set together on purpose: the expected "3 devices" shows that the
    // limit wins over "Family". With the limit unset the name is used, and with neither the title
    // is a dash.
    limited.deviceLimit = 3;
    limited.productName = "Family";
    auto named = serviceOf("b", "active");
    named.productName = "Family";
    const auto nameless = serviceOf("c", "active");
    const std::string until = "Active until " + data::shortDate("2035-04-12T00:00:00Z");
    // The "no active one" case holds an expired service and one whose status is spelled "Active".
    // Statuses match exactly, so neither counts: there is no service, and both texts fall back to
    // the dash.
    const struct {
        const char* name;
        std::vector<data::Service> services;
        std::optional<std::string> id;
        std::string title;
        std::string until;
    } cases[] = {
        {"device limit first", {limited}, "a", "3 devices", until},
        {"then the product's name", {named}, "b", "Family", until},
        {"then a dash", {nameless}, "c", "\u2014", until},
        {"no active one",
         {serviceOf("x", "expired"), serviceOf("y", "Active")},
         std::nullopt,
         "\u2014",
         "Active until \u2014"},
        {"the first active one", {serviceOf("x", "expired"), named, limited}, "b", "Family", until},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = CancelView::of({.services = c.services}, cancelTexts);
        // Ids are compared as optionals, so a view without a service fails the check when one was
        // expected instead of being dereferenced.
        EXPECT_EQ(view.service ? std::optional(view.service->id) : std::nullopt, c.id);
        EXPECT_EQ(view.summaryTitle, c.title);
        EXPECT_EQ(view.summaryUntil, c.until);
    }
}

// Which ways are offered and which is chosen. A plan that allows none offers none and cannot be
// cancelled: the choice is not turned into an immediate end.
TEST(CancelView, WaysToEndAndTheChoice) {
    // An absent list and an empty one mean opposite things: std::nullopt leaves both ways open,
    // while `{{}}` is a list that is present but allows none.
    const auto withTypes = [](std::optional<std::vector<std::string>> types) {
        auto service = serviceOf("a", "active");
        service.cancelTypes = std::move(types);
        return std::vector{service};
    };
    // The divider appears only between two offered ways. When a single way is allowed it replaces
    // the one asked for: "end_of_period" asked against {"immediate"} gives "immediate". With none
    // allowed the asked value stays as it was and only the button is disabled. Being busy also
    // disables the button but keeps the ways visible.
    const struct {
        const char* name;
        std::vector<data::Service> services;
        std::string when;
        bool busy;
        bool period;
        bool now;
        bool divider;
        std::string chosen;
        bool enabled;
    } cases[] = {
        {"no list: both", withTypes(std::nullopt), "end_of_period", false, true, true, true,
         "end_of_period", true},
        {"no service: both", {}, "end_of_period", false, true, true, true, "end_of_period", true},
        {"both, now chosen", withTypes({{"end_of_period", "immediate"}}), "immediate", false, true,
         true, true, "immediate", true},
        {"only now", withTypes({{"immediate"}}), "end_of_period", false, false, true, false,
         "immediate", true},
        {"only the period", withTypes({{"end_of_period"}}), "immediate", false, true, false, false,
         "end_of_period", true},
        {"none allowed", withTypes({{}}), "end_of_period", false, false, false, false,
         "end_of_period", false},
        {"none allowed, now asked", withTypes({{}}), "immediate", false, false, false, false,
         "immediate", false},
        {"busy", withTypes(std::nullopt), "end_of_period", true, true, true, true, "end_of_period",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view =
            CancelView::of({.services = c.services, .when = c.when, .busy = c.busy}, cancelTexts);
        EXPECT_EQ(view.showsPeriod, c.period);
        EXPECT_EQ(view.showsNow, c.now);
        EXPECT_EQ(view.showsDivider, c.divider);
        EXPECT_EQ(view.when, c.chosen);
        EXPECT_EQ(view.cancelEnabled, c.enabled);
        // The message follows the way that ended up chosen, not the one asked for, so "only now"
        // expects "Ends now." although the period was requested. Without a service the date is
        // what shortDate gives for no value.
        EXPECT_EQ(view.confirmMessage,
                  c.chosen == "immediate"
                      ? "Ends now."
                      : "Active until " +
                            data::shortDate(c.services.empty() ? std::nullopt
                                                               : std::optional<std::string>(
                                                                     "2035-04-12T00:00:00Z")) +
                            ".");
    }
}

TEST(CancelView, ReasonsAndTheTextSent) {
    const auto view = CancelView::of({.reason = "cancel_reason_servers"}, cancelTexts);
    ASSERT_EQ(view.reasons.size(), 5u);
    std::vector<std::string> keys;
    for (const auto& row : view.reasons) {
        keys.push_back(row.key);
        // Checked on each row, so a second row marked as chosen fails as surely as a missing mark
        // on the right one.
        EXPECT_EQ(row.chosen, row.key == "cancel_reason_servers");
    }
    // Comparing whole vectors fixes the order of the rows as well as their keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"cancel_reason_price", "cancel_reason_unused",
                                              "cancel_reason_servers", "cancel_reason_quality",
                                              "cancel_reason_other"}));
    // A reason is sent as its localized text, not its key, and a comment follows it after ". ":
    // "Too expensive" and "too slow" give "Too expensive. too slow". A comment alone goes out
    // untouched, with its outer spaces, and with neither the text is empty.
    const struct {
        const char* reason;
        const char* comment;
        const char* sent;
    } cases[] = {
        {"", "", ""},
        {"", "  too slow ", "  too slow "},
        {"cancel_reason_price", "", "Too expensive"},
        {"cancel_reason_price", "too slow", "Too expensive. too slow"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CancelPlan::reasonText(c.reason, c.comment, cancelTexts), c.sent) << c.comment;
}

// Puts the cancel screen on top of the inherited signed-in state. A test calls screen() first,
// since serveCancelTypes() rewrites the services that the state has already loaded. Results are
// read from the recorded toasts, the count of dismissals and the requests the local service
// received.
class CancelScreenTest : public PriceConfirmTest {
protected:
    CancelScreenModel& screen(std::int64_t expiresIn = 3600) {
        // The session is stored before the state is made and bootstrapped, so the bootstrap finds
        // it. Its lifetime in seconds lets a test move the clock close to the token's end.
        storeSession(expiresIn);
        auto& vm = make();
        await(vm.sessionController.bootstrap());
        auto& flow = BillingFlow::of(services, vm);
        // The signal can also come when there is no toast, hence the check inside. It is connected
        // before the screen exists, so no toast of the screen is missed.
        QObject::connect(&vm.root, &app::RootState::toastChanged, &flow, [this, &vm] {
            if (vm.root.toast())
                toasts.push_back({vm.root.toast()->kind, vm.root.toast()->text.toStdString()});
        });
        model_.emplace(services, vm, flow, [this] { ++dismissed; });
        return *model_;
    }

    // The backend lists the account's services with their cancel types replaced, and the state
    // reads them.
    void serveCancelTypes(std::optional<std::vector<std::string>> types) {
        Json list = Json::array();
        for (const auto& s : model->account.services()) {
            // Every other field is kept as the account has it. An empty vector is written as `[]`,
            // while std::nullopt removes the key altogether; the screen treats the two
            // differently.
            Json entry = s.encode();
            if (types)
                entry["cancel_types"] = *types;
            else
                entry.erase("cancel_types");
            list.push_back(entry);
        }
        service->setRules({answer("GET", "/v1/services", 200, {{"services", list}})}, true);
        // Waiting here means the state already holds the new list when the helper returns, so
        // tests can check the screen straight away.
        await(model->account.refreshServices());
    }

    // Has to match the expiry of the demo service that the screen shows, because confirmations and
    // toasts are compared with it.
    std::string expiry() const { return data::shortDate("2035-04-12T00:00:00Z"); }

    // The screen under test, not to be confused with the inherited `model`, which is the app's
    // state. As a member of the derived class it is destroyed before the inherited objects it was
    // built on.
    std::optional<CancelScreenModel> model_;
    // Counts each request to close the screen, whether from keep() or from a finished
    // cancellation.
    int dismissed = 0;
};

// Both ways allowed: the reason and the comment as typed go with the chosen way; the second
// press while the first runs sends nothing; the screen closes with the toast of the period.
TEST_F(CancelScreenTest, CancelAtThePeriodsEndSendsOneRequest) {
    auto& screen = this->screen();
    EXPECT_EQ(screen.summaryTitle().toStdString(), model->texts().plural("devices_count", 5));
    EXPECT_TRUE(screen.showsPeriod() && screen.showsNow() && screen.showsDivider());
    EXPECT_EQ(screen.when(), "end_of_period");

    screen.chooseReason("cancel_reason_price");
    screen.setComment(" no time ");
    // keep() only reports that the screen wants to close. The model lives on in the fixture, so
    // the test continues with it and the later success brings the count to 2.
    screen.keep();
    EXPECT_EQ(dismissed, 1);
    screen.askToCancel();
    ASSERT_TRUE(screen.confirmShown());
    screen.closeConfirm();
    EXPECT_FALSE(screen.confirmShown());
    EXPECT_TRUE(requestsOf("POST", "/v1/cancel-service").empty());

    // The token is due for a refresh: the first press waits on it.
    model->refresh.stopPolling();
    // 3570 of the token's 3600 seconds pass, which leaves 30. Polling is stopped before the clock
    // moves, otherwise it could renew the token first and the press would have nothing to wait
    // for.
    clock.advance(std::chrono::seconds(3600 - 30));
    screen.askToCancel();
    EXPECT_EQ(screen.confirmMessage().toStdString(),
              data::formatLocalized(
                  text("cancel_confirm_period_text"),
                  services.localization.fallbackString("cancel_confirm_period_text"), {expiry()}));
    screen.confirmCancel();
    // Nothing is pumped between the press and this check, so busy has to be set within
    // confirmCancel() itself. That is what turns away the second press below.
    EXPECT_TRUE(screen.busy());
    EXPECT_FALSE(screen.cancelEnabled());
    screen.askToCancel();
    screen.confirmCancel();
    ASSERT_TRUE(pumpUntil([&] { return dismissed == 2; }));
    // One body in the list proves that the second press sent nothing. The comment keeps its
    // spaces, so ". " followed by " no time " gives two spaces before "no".
    EXPECT_EQ(bodiesOf("/v1/cancel-service"),
              (std::vector<Json>{{{"service_id", "5121"},
                                  {"type", "end_of_period"},
                                  {"reason", text("cancel_reason_price") + ".  no time "}}}));
    EXPECT_EQ(toasts.back(),
              (ShownToast{Kind::Success, filled("toast_cancelled_period", expiry())}));
    EXPECT_FALSE(screen.busy());
    // Read as soon as the screen closes, without more pumping: the account's list must be updated
    // before the dismissal is reported.
    const auto& cancelled = model->account.services().at(0);
    ASSERT_TRUE(cancelled.cancellation);
    EXPECT_EQ(cancelled.cancellation->type, "end_of_period");
}

// Only an immediate end allowed: it is the one chosen, confirmed and sent.
TEST_F(CancelScreenTest, OnlyImmediateEndIsChosenAndSent) {
    auto& screen = this->screen();
    // The screen already exists with the period as its choice. The new list alone has to move the
    // choice to "immediate", without a call to chooseWhen().
    serveCancelTypes(std::vector<std::string>{"immediate"});
    EXPECT_FALSE(screen.showsPeriod());
    EXPECT_TRUE(screen.showsNow());
    EXPECT_FALSE(screen.showsDivider());
    EXPECT_EQ(screen.when(), "immediate");
    screen.askToCancel();
    EXPECT_EQ(screen.confirmMessage().toStdString(), text("cancel_confirm_now_text"));
    screen.confirmCancel();
    ASSERT_TRUE(pumpUntil([&] { return dismissed == 1; }));
    // With no reason and no comment the key is still sent, with an empty string.
    EXPECT_EQ(bodiesOf("/v1/cancel-service"),
              (std::vector<Json>{{{"service_id", "5121"}, {"type", "immediate"}, {"reason", ""}}}));
    EXPECT_EQ(toasts.back(), (ShownToast{Kind::Success, text("toast_cancelled_now")}));
    EXPECT_EQ(model->account.services().at(0).status, "cancelled");
}

// A plan that allows no way to end offers none, and nothing can start a cancellation.
TEST_F(CancelScreenTest, NoAllowedWayDisablesCancelling) {
    auto& screen = this->screen();
    serveCancelTypes(std::vector<std::string>{});
    EXPECT_FALSE(screen.showsPeriod() || screen.showsNow() || screen.showsDivider());
    EXPECT_FALSE(screen.cancelEnabled());
    EXPECT_NE(screen.when(), "immediate");
    // Asking for a way that the plan does not allow must leave the choice as it is.
    screen.chooseWhen("immediate");
    EXPECT_NE(screen.when(), "immediate");
    screen.askToCancel();
    EXPECT_FALSE(screen.confirmShown());
    // Called with no confirmation open, to show that the confirming step guards itself and does
    // not rely on askToCancel() having refused.
    screen.confirmCancel();
    // The condition is never met, so this pumps for the full 200 ms and gives a request sent by
    // mistake time to arrive before the list is checked.
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(requestsOf("POST", "/v1/cancel-service").empty());
    EXPECT_EQ(dismissed, 0);

    // A confirmation already open closes when the plan stops allowing any way.
    serveCancelTypes(std::nullopt);
    // Both ways are back, so the confirmation can open. Without this step the check after the next
    // change would pass on a dialog that was never shown.
    screen.askToCancel();
    ASSERT_TRUE(screen.confirmShown());
    serveCancelTypes(std::vector<std::string>{});
    EXPECT_FALSE(screen.confirmShown());
}

// The token cannot be refreshed: its error is shown, nothing is sent, the screen stays usable.
TEST_F(CancelScreenTest, FailedTokenFetchShowsItsError) {
    auto& screen = this->screen();
    model->refresh.stopPolling();
    clock.advance(std::chrono::seconds(3600 - 30));
    siteUnreachable("POST", "/oauth/token");
    screen.askToCancel();
    screen.confirmCancel();
    // Waits for busy to end rather than for a dismissal, because a failed token fetch leaves the
    // screen open.
    ASSERT_TRUE(pumpUntil([&] { return !screen.busy(); }));
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), (ShownToast{Kind::Error, text("err_network")}));
    EXPECT_TRUE(requestsOf("POST", "/v1/cancel-service").empty());
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(screen.cancelEnabled());
}

// The backend's refusals: a store's plan closes the screen for the store's notice, any other
// code is a toast and the screen stays with its choices.
TEST_F(CancelScreenTest, RefusalsOfTheBackend) {
    auto& screen = this->screen();
    // The same flow that screen() handed to the model, so the store's notice set by a refusal can
    // be read here.
    auto& flow = BillingFlow::of(services, *model);
    // Differs from the initial "end_of_period", so the later check shows that the choice survived
    // the refusal and was not reset.
    screen.chooseWhen("immediate");
    service->setRules({answer("POST", "/v1/cancel-service", 409,
                              {{"error", {{"code", "not_cancellable"}, {"message", "no"}}}})},
                      true);
    screen.askToCancel();
    screen.confirmCancel();
    ASSERT_TRUE(pumpUntil([&] { return !screen.busy(); }));
    EXPECT_EQ(toasts.back(), (ShownToast{Kind::Error, text("err_not_cancellable")}));
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(screen.when(), "immediate");

    // Remembered because the store's refusal must add no toast: the notice takes its place.
    const auto shown = toasts.size();
    service->setRules({answer("POST", "/v1/cancel-service", 409,
                              {{"error", {{"code", "managed_by_app_store"}, {"message", "no"}}}})},
                      true);
    screen.askToCancel();
    screen.confirmCancel();
    ASSERT_TRUE(pumpUntil([&] { return dismissed == 1; }));
    EXPECT_EQ(flow.storeNotice(), data::StoreKind::appStore);
    EXPECT_EQ(toasts.size(), shown);
    // One request for each confirmed press: a refusal is not retried, and it does not block the
    // next attempt.
    EXPECT_EQ(requestsOf("POST", "/v1/cancel-service").size(), 2u);
}

// Signed out while the cancellation is on its way: its answer belongs to nobody shown, so it
// writes no lists into the signed-out state, shows no toast and closes nothing.
TEST_F(CancelScreenTest, AnswerAfterSignOutIsDropped) {
    auto& screen = this->screen();
    service->setRules({app::test::delayed("backend", "POST", "/v1/cancel-service", 800)}, true);
    screen.askToCancel();
    screen.confirmCancel();
    // The sign-out must come after the request has reached the service and before its delayed
    // answer; signing out earlier would test a request that was never sent.
    ASSERT_TRUE(pumpUntil([&] { return !requestsOf("POST", "/v1/cancel-service").empty(); }));
    const auto before = toasts;
    model->sessionController.logout(false);
    ASSERT_TRUE(pumpUntil([&] { return model->root.phase() == app::RootState::Phase::Auth; }));
    // Busy has to clear even though the outcome is dropped. Waiting for it keeps the checks below
    // from running while the cancellation is still under way.
    ASSERT_TRUE(pumpUntil([&] { return !screen.busy(); }));
    EXPECT_TRUE(model->account.services().empty());
    EXPECT_EQ(toasts, before);
    EXPECT_EQ(dismissed, 0);
}

}  // namespace
}  // namespace nimbra::billing::test
