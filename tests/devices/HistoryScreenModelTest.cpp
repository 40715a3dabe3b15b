// The payments screen's model: what each invoice's row shows and pays, when the placeholder and
// the empty state show, and a payment opened from a row, against the local service.
#include "App/UI/HistoryScreenModel.hpp"
#include "tests/billing/PriceConfirmFixture.hpp"

namespace nimbra::app::test {
namespace {

using billing::test::PriceConfirmTest;

// Two pay texts, with and without an amount, so that a row's title tells which of them was chosen.
const data::TableLocalization historyTexts("en", {{"btn_pay", "Pay"}, {"btn_pay_amount", "Pay %@"}},
                                           {});

// Builds an invoice in euros with a fixed creation time. Each description becomes one item of
// quantity 1 priced at the full total, and an empty list gives an invoice without items. Credit
// and remainder stay unset unless given, which is not the same as zero.
data::Purchase invoice(std::string id, std::string status, double total,
                       std::vector<std::string> descriptions = {"Family, 1 month"},
                       std::optional<double> creditApplied = std::nullopt,
                       std::optional<double> remaining = std::nullopt) {
    data::Purchase out;
    out.id = std::move(id);
    out.status = std::move(status);
    out.currency = "EUR";
    out.createdAt = "2025-03-12T00:00:04Z";
    out.total = total;
    for (auto& description : descriptions) out.items.push_back({std::move(description), 1, total});
    out.creditApplied = creditApplied;
    out.remaining = remaining;
    return out;
}

// The loading flag matters only when nothing is held: it then decides between placeholder and
// empty state. With one invoice held the list shows either way.
TEST(HistoryView, PlaceholderOnlyWhileTheFirstLoadRunsWithNothingHeld) {
    const std::vector<data::Purchase> held{invoice("1", "paid", 5)};
    const struct {
        const char* name;
        bool loading;
        std::vector<data::Purchase> purchases;
        HistoryView::Content content;
    } cases[] = {
        {"first load, nothing held", true, {}, HistoryView::Content::Skeleton},
        {"load ended empty", false, {}, HistoryView::Content::Empty},
        {"held while the load runs", true, held, HistoryView::Content::List},
        {"held after the load", false, held, HistoryView::Content::List},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = HistoryView::of(c.purchases, c.loading, historyTexts);
        EXPECT_EQ(view.content, c.content);
        // Neither the placeholder nor the empty state brings rows of its own: no purchases, no
        // rows.
        EXPECT_EQ(view.rows.size(), c.purchases.size());
    }
}

// Each row's title, colour, pay button and the amount that button opens.
TEST(HistoryView, RowsFollowStatusItemsAndCredit) {
    // The title is the first item's description, or the total when there is no item or that
    // description is empty; a second description is not used instead. Of a pending 5 with credit 3
    // and remainder 2, the button reads "Pay €2" and opens 2. A credit of 0.009 or less counts as
    // none, so the remainder of 2 is ignored and plain "Pay" opens 5. Credit 3 without a remainder
    // still names an amount, the total: "Pay €5". Status is compared exactly, so "Pending" can't
    // be paid.
    const struct {
        const char* name;
        data::Purchase purchase;
        std::string title;
        bool paid;
        bool payable;
        std::string payTitle;
        double payAmount;
    } cases[] = {
        {"paid", invoice("1", "paid", 7.99), "Family, 1 month", true, false, "", 0},
        {"no items", invoice("2", "paid", 7.99, {}), "€7.99", true, false, "", 0},
        {"empty first description", invoice("3", "cancelled", 5, {"", "Second"}), "€5", false,
         false, "", 0},
        {"part paid from the balance", invoice("4", "pending", 5, {"Top-up"}, 3, 2), "Top-up",
         false, true, "Pay €2", 2},
        {"credit at the threshold", invoice("5", "pending", 5, {"Top-up"}, 0.009, 2), "Top-up",
         false, true, "Pay", 5},
        {"credit below it", invoice("6", "pending", 5, {"Top-up"}, 0.005, 2), "Top-up", false, true,
         "Pay", 5},
        {"credit without a remainder", invoice("7", "pending", 5, {"Top-up"}, 3), "Top-up", false,
         true, "Pay €5", 5},
        {"no credit", invoice("8", "pending", 12.5, {"Top-up"}, std::nullopt, 2), "Top-up", false,
         true, "Pay", 12.5},
        {"only exactly pending pays", invoice("9", "Pending", 5), "Family, 1 month", false, false,
         "", 0},
        {"only exactly paid is bright", invoice("10", "Paid", 5), "Family, 1 month", false, false,
         "", 0},
        {"refunded", invoice("11", "refunded", 5), "Family, 1 month", false, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = HistoryView::of({c.purchase}, false, historyTexts);
        ASSERT_EQ(view.rows.size(), 1u);
        const auto& row = view.rows[0];
        EXPECT_EQ(row.invoiceId, c.purchase.id);
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.paid, c.paid);
        EXPECT_EQ(row.status, c.purchase.status);
        // The invoice is dated four seconds past midnight UTC, so a shift to a zone west of UTC
        // would turn the day into 11.03.
        EXPECT_EQ(row.detail, data::money(c.purchase.total, "EUR") + " · 12.03.2025");
        EXPECT_EQ(row.payable, c.payable);
        EXPECT_EQ(row.payTitle, c.payTitle);
        // Exact comparison is fine here: the expected amounts 0, 2, 5 and 12.5 have exact binary
        // values.
        EXPECT_EQ(row.payAmount, c.payAmount);
    }
}

// The ids run neither up nor down and the pending invoice sits between two paid ones, so sorting
// by id or grouping by status would change the result.
TEST(HistoryView, KeepsTheBackendsOrder) {
    const auto view = HistoryView::of(
        {invoice("30", "paid", 1), invoice("10", "pending", 2), invoice("20", "paid", 3)}, false,
        historyTexts);
    std::vector<std::string> ids;
    for (const auto& row : view.rows) ids.push_back(row.invoiceId);
    EXPECT_EQ(ids, (std::vector<std::string>{"30", "10", "20"}));
}

// Runs the model over the fixture's state object and the billing flow that start() returns, so a
// test can see both what the screen shows and which payment it opens.
class HistoryScreenModelTest : public PriceConfirmTest {
protected:
    // Each call replaces the model, as if the screen were shown anew. References from an earlier
    // call dangle afterwards, while the invoices held in the shared state object stay.
    HistoryScreenModel& screen(billing::BillingFlow& flow) {
        model_ = std::make_unique<HistoryScreenModel>(services, *model, flow);
        return *model_;
    }
    // The model refers to the services, state object and flow of the base fixture, so it goes
    // before them.
    ~HistoryScreenModelTest() override { model_.reset(); }

    std::unique_ptr<HistoryScreenModel> model_;
};

// The placeholder shows while the first load runs and goes when it ends, even when it failed;
// invoices already held show at once.
TEST_F(HistoryScreenModelTest, PlaceholderForTheFirstLoadOnly) {
    auto& flow = start();
    // The placeholder depends on this: with invoices already held the list would show at once.
    ASSERT_TRUE(model->account.purchases().empty());
    // The 300 ms delay keeps the load running while the placeholder is checked; the rule has to be
    // in place before appear() asks for the list.
    service->setRules({delayed("backend", "GET", "/v1/purchases", 300)}, true);
    auto& history = screen(flow);
    history.appear();
    // Checked without running the event loop, so appear() itself must have marked the load as
    // running.
    EXPECT_TRUE(history.showsSkeleton());
    ASSERT_TRUE(pumpUntil([&] { return !history.loading(); }));
    EXPECT_FALSE(history.showsSkeleton());
    // The test lists no invoices itself: these five come from the service's own account.
    EXPECT_EQ(history.view().rows.size(), 5u);

    // A new showing finds them held: no placeholder, whatever its load does.
    service->setRules({answering("backend", "GET", "/v1/purchases", 500)}, true);
    // appear() is not called on this one: the rows must be there from construction, taken from
    // what the state object holds.
    auto& again = screen(flow);
    EXPECT_FALSE(again.showsSkeleton());
    EXPECT_EQ(again.view().rows.size(), 5u);
}

TEST_F(HistoryScreenModelTest, AFailedFirstLoadEndsInTheEmptyState) {
    auto& flow = start();
    service->setRules({answering("backend", "GET", "/v1/purchases", 500)}, true);
    auto& history = screen(flow);
    history.appear();
    // A failed load has to clear the loading flag as well, or the placeholder would stay for good
    // and this wait would run out.
    ASSERT_TRUE(pumpUntil([&] { return !history.loading(); }));
    EXPECT_TRUE(history.showsEmpty());
    EXPECT_FALSE(history.showsSkeleton());
}

// Pay opens the invoice for what is left of it; a row that is not pending opens nothing.
TEST_F(HistoryScreenModelTest, PayOpensThePaymentOfWhatIsLeft) {
    auto& flow = start();
    // The same builder as in the view tests, encoded to JSON, gives one paid invoice and one
    // pending invoice of 5 with 3 already covered.
    service->setRules({answer("GET", "/v1/purchases", 200,
                              {{"purchases",
                                {invoice("10388", "paid", 7.99).encode(),
                                 invoice("10460", "pending", 5, {"Top-up"}, 3, 2).encode()}}})},
                      true);
    auto& history = screen(flow);
    history.appear();
    ASSERT_TRUE(pumpUntil([&] { return !history.loading(); }));

    // The paid invoice is tried first, while no payment is open, so a context appearing here could
    // come only from this call.
    history.pay(QStringLiteral("10388"));
    EXPECT_FALSE(flow.payContext());
    history.pay(QStringLiteral("10460"));
    ASSERT_TRUE(flow.payContext());
    EXPECT_EQ(flow.payContext()->invoiceId, "10460");
    // The remainder of 2 is opened, not the total of 5.
    EXPECT_EQ(flow.payContext()->amount, 2);
    EXPECT_EQ(flow.payContext()->currency, "EUR");
}

}  // namespace
}  // namespace nimbra::app::test
