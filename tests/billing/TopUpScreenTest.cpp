// The top-up screen's model: what it shows for each amount, method list and busy state, and a
// top-up made from it against the local service through the price confirmation, the payment
// window and the invoice poll.
#include <httplib.h>

#include "App/UI/Billing/TopUpScreen.hpp"
#include "tests/billing/PriceConfirmFixture.hpp"

namespace nimbra::billing::test {
namespace {

// The id doubles as the kind, so a case names both with one word, and the method is marked as one
// for top-ups.
data::PaymentMethod namedMethod(std::string id, std::string name) {
    data::PaymentMethod out;
    out.id = std::move(id);
    out.name = std::move(name);
    out.kind = out.id;
    out.topup = true;
    return out;
}

// A table of one entry, handed in directly, so the button's text can be compared with a literal
// "Top up ..." whatever language the app is set to. The amount, or a dash, takes the place of %@.
const data::TableLocalization topUpTexts("en", {{"topup_button", "Top up %@"}}, {});

// Each row has one known method and is not busy, so the typed text alone decides the amount, the
// selected preset and the button.
TEST(TopUpView, AmountRuleDrivesPresetsAndButton) {
    const std::vector<data::PaymentMethod> card{namedMethod("stripe", "Card")};
    const struct {
        const char* currency;
        const char* typed;
        // std::nullopt stands for a text that is refused, which must also switch the button off
        // and dim it.
        std::optional<double> amount;
        // The label of the selected preset; empty when none is.
        const char* selected;
    } cases[] = {
        {"EUR", "12,5", 12.5, ""},
        {"EUR", "12.5", 12.5, ""},
        {"EUR", " \u00a012,5\t", 12.5, ""},
        {"EUR", "12.5\n", std::nullopt, ""},
        {"EUR", "1,000.50", std::nullopt, ""},
        {"EUR", "12.345", std::nullopt, ""},
        {"EUR", "0", std::nullopt, ""},
        {"EUR", "-5", std::nullopt, ""},
        {"EUR", "ten", std::nullopt, ""},
        {"EUR", "", std::nullopt, ""},
        {"EUR", "25", 25, "25"},
        {"RUB", "500", 500, "500"},
        {"RUB", "500.0", 500, "500"},
        {"RUB", "500.01", 500.01, ""},
        {"RUB", "5", 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.currency) + " [" + c.typed + "]");
        const auto view = TopUpView::of(
            {.amountText = c.typed, .currency = c.currency, .methods = card, .methodsKnown = true},
            topUpTexts);
        EXPECT_EQ(view.amount, c.amount);
        // Joining the labels also catches two presets selected at once: 25 and 50 together would
        // read "2550" and match no row.
        std::string selected;
        for (const auto& preset : view.presets)
            if (preset.selected) selected += preset.label;
        // The preset is matched by number and not by text: "500.0" selects 500, while 500.01
        // selects nothing. In RUB a 5 selects nothing either, because 5 is a preset of the EUR
        // list only.
        EXPECT_EQ(selected, c.selected);
        // Without an amount the title keeps its shape and shows a dash, so a refused text is never
        // echoed on the button.
        EXPECT_EQ(view.buttonText,
                  "Top up " + (c.amount ? data::money(*c.amount, c.currency) : "\u2014"));
        EXPECT_EQ(view.buttonEnabled, c.amount.has_value());
        EXPECT_EQ(view.buttonOpacity, c.amount ? 1.0 : 0.6);
        EXPECT_FALSE(view.showsProgress);
    }
}

// Only the currency is given; the amount, methods and balances stay at their defaults, so the list
// must come from the currency alone.
TEST(TopUpView, PresetsFollowTheCurrency) {
    const auto labels = [](const char* currency) {
        std::vector<std::string> out;
        for (const auto& preset : TopUpView::of({.currency = currency}, topUpTexts).presets)
            out.push_back(preset.label);
        return out;
    };
    EXPECT_EQ(labels("RUB"), (std::vector<std::string>{"300", "500", "1000", "2000"}));
    EXPECT_EQ(labels("EUR"), (std::vector<std::string>{"5", "10", "25", "50"}));
    // USD and EUR share one list, and RUB has its own larger amounts.
    EXPECT_EQ(labels("USD"), (std::vector<std::string>{"5", "10", "25", "50"}));
    // A label is plain digits with no grouping and no padding zeros. 1000 must not become "1,000",
    // since a picked preset ends up in the amount field and the amount rule refuses a thousands
    // separator.
    EXPECT_EQ(topUpPresetLabel(12.5), "12.5");
    EXPECT_EQ(topUpPresetLabel(1000), "1000");
}

// Which method a top-up would use, whether the choice is offered, whether the site offers none,
// and what the button makes of it.
TEST(TopUpView, MethodAndAvailability) {
    const auto card = namedMethod("stripe", "Card");
    const auto paypal = namedMethod("paypal", "PayPal");
    const struct {
        const char* name;
        std::vector<data::PaymentMethod> methods;
        // The id the user picked, empty while nothing is picked. An id that is not in the list,
        // such as "sepa" here, falls back to the first method.
        std::string methodId;
        // Tells an empty list that is still on its way from a site that offers nothing. Only the
        // second makes the view unavailable, though the button is off in both.
        bool known;
        bool busy;
        std::optional<std::string> method;
        bool showsMethods;
        bool unavailable;
        bool enabled;
        // Kept apart from `enabled` because the two differ while busy: the button is off then, yet
        // stays at full opacity under its progress sign.
        double opacity;
    } cases[] = {
        {"one method, no choice", {card}, "", true, false, "stripe", false, false, true, 1},
        {"two, the first until picked",
         {card, paypal},
         "",
         true,
         false,
         "stripe",
         true,
         false,
         true,
         1},
        {"two, the one picked",
         {card, paypal},
         "paypal",
         true,
         false,
         "paypal",
         true,
         false,
         true,
         1},
        {"a pick that is gone",
         {card, paypal},
         "sepa",
         true,
         false,
         "stripe",
         true,
         false,
         true,
         1},
        {"answer still to come", {}, "", false, false, std::nullopt, false, false, false, 0.6},
        {"site offers none", {}, "", true, false, std::nullopt, false, true, false, 0.6},
        {"busy: not dimmed", {card}, "", true, true, "stripe", false, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "10" is a valid amount in every row, so whatever changes in the button comes from the
        // methods and the busy state.
        const auto view = TopUpView::of({.amountText = "10",
                                         .methodId = c.methodId,
                                         .currency = "EUR",
                                         .methods = c.methods,
                                         .methodsKnown = c.known,
                                         .busy = c.busy},
                                        topUpTexts);
        // A missing method is turned into std::nullopt before the comparison, so the rows without
        // one do not dereference it.
        EXPECT_EQ(view.method ? std::optional(view.method->id) : std::nullopt, c.method);
        EXPECT_EQ(view.showsMethods, c.showsMethods);
        EXPECT_EQ(view.unavailable, c.unavailable);
        EXPECT_EQ(view.buttonEnabled, c.enabled);
        EXPECT_EQ(view.buttonOpacity, c.opacity);
        EXPECT_EQ(view.showsProgress, c.busy);
        // The selection is the method's title, the text the picker shows, and not its id; without
        // a method it is empty.
        EXPECT_EQ(view.methodSelection, view.method ? view.method->title() : "");
    }
    // The picker hands back a title, so this is the way from it to the id that a top-up needs. An
    // unknown title gives the empty id, which the view treats as no pick and answers with the
    // first method.
    EXPECT_EQ(topUpMethodIdForTitle({card, paypal}, "PayPal"), "paypal");
    EXPECT_EQ(topUpMethodIdForTitle({card, paypal}, "Bank"), "");
}

TEST(TopUpView, BalancesLeadWithTheFirst) {
    auto view = TopUpView::of({.currency = "RUB"}, topUpTexts);
    // With no balances there is still one line, a zero in the view's currency, and it leads.
    EXPECT_EQ(view.balances, (std::vector<TopUpBalanceText>{{data::money(0, "RUB"), true}}));
    view = TopUpView::of({.balances = {{"EUR", 12.5}, {"USD", 3}}, .currency = "RUB"}, topUpTexts);
    // Once there are balances they are shown in their given order, each in its own currency. The
    // view's RUB adds no zero line, and only the first is flagged as leading.
    EXPECT_EQ(view.balances, (std::vector<TopUpBalanceText>{{data::money(12.5, "EUR"), true},
                                                            {data::money(3, "USD"), false}}));
}

// Puts the screen's model on top of the flow of the price confirmation fixture, so a test drives
// the screen and checks the flow and the service's log behind it.
class TopUpScreenTest : public PriceConfirmTest {
protected:
    // Builds the model over a started flow and returns once the site's payment methods are in, so
    // a test can read method titles straight away. A second call would replace the model and leave
    // the earlier reference dangling, so call it once and keep the result.
    TopUpScreenModel& screen() {
        auto& flow = start();
        model_.emplace(services, *model, flow);
        model_->appear();
        EXPECT_TRUE(pumpUntil([&] { return flow.siteMethodsAnswer().has_value(); }));
        return *model_;
    }
    // Being a member of the derived class, it is destroyed before the services and the state it
    // was built on, which belong to the base fixture.
    std::optional<TopUpScreenModel> model_;
};

// From the screen: the amount typed, the second method picked, the button pressed twice; one
// preview, and, once confirmed (twice), one top-up whose window closes paid after a poll.
TEST_F(TopUpScreenTest, TopUpFromTheScreenThroughConfirmationWindowAndPoll) {
    // `this->` is needed: the new variable hides the method of the same name within its own
    // initializer.
    auto& screen = this->screen();
    // The flow is looked up by services and state because screen() started it but returns only the
    // model.
    auto& flow = BillingFlow::of(services, *model);
    EXPECT_EQ(screen.currency(), "EUR");
    EXPECT_EQ(screen.methodTitles(), (QStringList{"Card", "PayPal"}));
    EXPECT_TRUE(screen.showsMethods());
    // Nothing has been typed yet, so the button is off although methods are there.
    EXPECT_FALSE(screen.buttonEnabled());

    // Presets are picked by index from zero: in the EUR list 5, 10, 25, 50, index 1 is 10.
    screen.pickPreset(1);
    EXPECT_EQ(screen.amountText(), "10");
    // The comma stays in the field as typed; only the number read from it, 10.5, goes into the
    // button's text and the requests.
    screen.setAmountText("10,5");
    screen.pickMethod("PayPal");
    EXPECT_EQ(screen.methodSelection(), "PayPal");
    ASSERT_TRUE(screen.buttonEnabled());
    EXPECT_EQ(screen.buttonText().toStdString(), filled("topup_button", data::money(10.5, "EUR")));

    screen.submit();
    EXPECT_TRUE(screen.showsProgress());
    EXPECT_FALSE(screen.buttonEnabled());
    // No events have been pumped since the first press, so the preview is still under way. This
    // press must be dropped by the model, or the log would show two previews.
    screen.submit();
    ASSERT_TRUE(pumpUntil([&] { return flow.priceConfirm().has_value(); }));
    // The progress ends when the price is ready, not when the top-up is done: from here on the
    // flow waits for the user.
    EXPECT_FALSE(screen.showsProgress());
    const auto previews = requestsOf("GET", "/v1/topup-preview");
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].query, "amount=10.5&currency=EUR");

    // The confirmation sheet is not this screen's: its two presses are the flow's.
    auto first = flow.confirmPrice();
    // Both presses are started before either is awaited, so the second meets the first one still
    // running. Awaiting in between would not test a double press.
    auto second = flow.confirmPrice();
    await(std::move(first));
    await(std::move(second));
    // One body for two presses, and its gateway is the method picked on the screen rather than the
    // first in the list.
    EXPECT_EQ(bodiesOf("/v1/topup"),
              (std::vector<Json>{{{"amount", 10.5}, {"currency", "EUR"}, {"gateway", "paypal"}}}));
    ASSERT_TRUE(flow.paymentWindow());
    // Copied, because the window's state is emptied once the payment is seen.
    const std::string invoice = flow.paymentWindow()->invoiceId;
    EXPECT_EQ(flow.paymentWindow()->url,
              siteBase() + "/invoices/" + invoice + "/pay/paypal?embed=1");

    // Pays at the gateway directly, as its page would. The flow is told nothing, so it can learn
    // of the payment only by asking for the invoice's status.
    httplib::Client gateway(service->roleBase("gateway"));
    ASSERT_EQ(gateway.Post("/pay/" + invoice, "", "application/x-www-form-urlencoded")->status,
              200);
    ASSERT_TRUE(runUntil([&] { return !flow.paymentWindow(); }));
    EXPECT_EQ(toasts.back(), (ShownToast{Kind::Success, text("toast_paid")}));
    // The balance is waited for, as its refresh can land after the toast. The size is checked
    // first so that an empty list is not indexed.
    ASSERT_TRUE(pumpUntil([&] {
        return screen.balances().size() == 1 &&
               screen.balances()[0].toMap()["text"].toString().toStdString() ==
                   data::money(23, "EUR");
    }));
    // The screen keeps what was chosen.
    EXPECT_EQ(screen.amountText(), "10,5");
    EXPECT_EQ(screen.methodSelection(), "PayPal");
}

// A site that tops up nothing says so once its answer is in, and the button stays off.
TEST_F(TopUpScreenTest, SiteWithoutTopUpIsUnavailable) {
    // The rule has to be in place before screen(), which asks for the methods and waits for the
    // answer.
    service->setRules({answer("GET", "/v1/payment-methods", 200,
                              {{"currency", "EUR"}, {"methods", Json::array()}})},
                      true);
    auto& screen = this->screen();
    EXPECT_TRUE(screen.unavailable());
    screen.setAmountText("10");
    EXPECT_FALSE(screen.buttonEnabled());
    // Called although the button is off: the model itself must refuse, not just the control that
    // is drawn from it.
    screen.submit();
    // The condition never holds, so this simply runs events for 100 ms, time enough for a wrongly
    // sent request to reach the log.
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(requestsOf("GET", "/v1/topup-preview").empty());
}

}  // namespace
}  // namespace nimbra::billing::test
