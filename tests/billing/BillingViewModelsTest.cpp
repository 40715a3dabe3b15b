// The billing sheets' derived values from fixed inputs: price cards, the payment choice, the
// checkout's plan line and the start-now consent sentence.

#include <gtest/gtest.h>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/UI/Billing/CheckoutViewModel.hpp"
#include "App/UI/Billing/PaymentChoice.hpp"
#include "App/UI/Billing/PriceBreakdown.hpp"
#include "App/UI/Billing/StartNowConsent.hpp"

namespace nimbra::billing {
namespace {

const data::TableLocalization& viewTexts() {
    static const data::TableLocalization texts(
        "de",
        {
            {"pay_breakdown_price", "Price"},
            {"pay_breakdown_tax_rate", "Tax %@"},
            {"pay_breakdown_tax", "Tax"},
            {"pay_breakdown_total", "Total"},
            {"pay_balance_applied_row", "From balance"},
            {"pay_amount_rest", "Left to pay"},
            {"pay_balance_apply_mac", "Use balance: %@"},
            {"pay_balance_rest_mac", "Rest: %@"},
            {"btn_pay_amount", "Pay %@"},
            {"btn_pay", "Pay"},
            {"discount_coupon", "Coupon"},
            {"discount_coupon_code", "Code %@"},
            {"sale_renew", "Renews at %@"},
            {"err_rate_limited", "Too many"},
            {"err_insufficient_balance", "Not enough"},
            {"devices_count", "%d devices"},
            {"period_months_short", "%d mo"},
            {"start_now", "Start now; I accept the terms here."},
            {"start_now_link", "the terms"},
            {"start_now_upgrade", "Switch <now> & agree"},
            {"start_now_upgrade_link", "missing phrase"},
        },
        {});
    return texts;
}

// Net is the amount after the discount and before tax, and the rate is a fraction: 0.19 is shown
// as 19%. With five doubles in a row the compiler can't catch a swapped pair, so keep to the order
// net, tax, rate, gross, discount.
data::TaxPreview previewOf(double net, double tax, double taxRate, double gross, double discount) {
    data::TaxPreview preview;
    preview.currency = "EUR";
    preview.net = net;
    preview.tax = tax;
    preview.taxRate = taxRate;
    preview.gross = gross;
    preview.discount = discount;
    return preview;
}

// Sets no net, tax or discount. A payment card then has to take its rows from the held invoice,
// unless a case fills those fields in itself.
PaymentContext contextOf(std::string id, double amount) {
    PaymentContext context;
    context.invoiceId = std::move(id);
    context.amount = amount;
    context.currency = "EUR";
    return context;
}

data::PaymentMethod methodOf(std::string id, std::string name) {
    data::PaymentMethod method;
    method.id = std::move(id);
    method.name = std::move(name);
    return method;
}

// Flattens the rows to "label=value" so that one comparison checks labels, values and order
// together. The total, the tint and the credit line are not part of it and need their own checks.
std::vector<std::string> rowTexts(const BreakdownCard& card) {
    std::vector<std::string> out;
    for (const auto& [label, value] : card.rows) out.push_back(label + "=" + value);
    return out;
}

TEST(PriceBreakdown, PreviewCards) {
    struct Case {
        const char* name;
        data::TaxPreview preview;
        std::vector<std::string> rows;
        std::set<int> tint;
    };
    // Tax and discount are both 0.009, less than a cent, so neither gets a row. The rate of 0.2 is
    // set on purpose: a rate alone must not bring the tax row up.
    auto tiny = previewOf(8, 0.009, 0.2, 8, 0.009);
    // The price row shows the amount before the discount: net 8 plus discount 2 gives 10, followed
    // by the discount row of 2, while the total stays at the gross of 8.
    auto discounted = previewOf(8, 0, 0, 8, 2);
    discounted.couponCode = "WELCOME10";
    auto taxed = previewOf(10, 1.9, 0.19, 11.9, 0);
    const std::vector<Case> cases = {
        {"nothing that counts", tiny, {"Price=\u20ac8"}, {}},
        {"discount before tax",
         discounted,
         {"Price=\u20ac10", "Code WELCOME10=\u2212\u20ac2"},
         {1}},
        {"tax with its rate", taxed, {"Price=\u20ac10", "Tax 19%=\u20ac1.90"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto card = previewCard(c.preview, viewTexts());
        EXPECT_EQ(rowTexts(card), c.rows);
        EXPECT_EQ(card.tintRows, c.tint);
        // The total comes from the preview's gross rather than from adding up the shown rows, so
        // amounts too small for a row can't shift it.
        EXPECT_EQ(card.total, data::money(c.preview.gross, "EUR"));
    }
}

TEST(PriceBreakdown, SaleNoteItemLabelsAndConfirmHeight) {
    // Half off: 5 to pay and 5 discount, against the regular price of 10 passed to saleNote. The
    // note needs both the applied kind "sale" and a known regular price; a coupon of the same size
    // gives none.
    auto sale = previewOf(5, 0, 0, 5, 5);
    sale.applied = "sale";
    EXPECT_EQ(saleNote(sale, 10.0, viewTexts()), "Renews at \u20ac10");
    EXPECT_EQ(saleNote(sale, std::nullopt, viewTexts()), std::nullopt);
    sale.applied = "coupon";
    EXPECT_EQ(saleNote(sale, 10.0, viewTexts()), std::nullopt);

    EXPECT_EQ(itemLabel("Plan", 1), "Plan");
    // A quantity of 0 is treated like 1: the label stays bare and no "×0" appears.
    EXPECT_EQ(itemLabel("Plan", 0), "Plan");
    EXPECT_EQ(itemLabel("Plan", 3), "Plan \u00D73");

    PriceConfirm confirm;
    confirm.rows = {{"a", "1"}, {"b", "2"}};
    EXPECT_EQ(priceConfirmHeight(confirm), 340);
    confirm.note = "why";
    EXPECT_EQ(priceConfirmHeight(confirm), 420);
    // The note is removed first so that the third row is measured alone. Either one, a note or a
    // third row, takes the height from 340 to 420.
    confirm.note.reset();
    confirm.rows.push_back({"c", "3"});
    EXPECT_EQ(priceConfirmHeight(confirm), 420);

    // Tint index 5 has no row and must be passed over without adding one. The two nullopt values
    // leave out the total's label, which falls back to the "Total" text, and the credit, whose key
    // is then absent from the map.
    const auto card =
        BreakdownCard{{{"a", "1"}}, "9", {0, 5}, std::nullopt, std::nullopt}.toVariant(viewTexts());
    EXPECT_EQ(card["totalLabel"].toString(), "Total");
    EXPECT_EQ(card["rows"].toList().size(), 1);
    EXPECT_TRUE(card["rows"].toList()[0].toMap()["tinted"].toBool());
    EXPECT_FALSE(card.contains("credit"));
}

// An invoice of 12 EUR: one plan line of quantity 3 at 10, the rest tax.
PaymentChoiceInputs invoiceInputs() {
    PaymentChoiceInputs in;
    // The id must equal that of the purchase below, since the invoice's total and items are found
    // through it. The methods stay unset, which stands for "not loaded yet".
    in.context = contextOf("inv-1", 12);
    data::Purchase invoice;
    invoice.id = "inv-1";
    invoice.currency = "EUR";
    invoice.total = 12;
    // The 10 is the amount of the whole line, not of one piece: it is shown as "Plan ×3" at 10,
    // and 12 - 10 = 2 is left for the tax row.
    invoice.items = {{"Plan", 3, 10}};
    in.purchases = {invoice};
    return in;
}

// Called without arguments it gives a list that has loaded but is empty. That differs from leaving
// the methods unset: the first shows the options block, the second the loading block.
data::InvoicePaymentMethods loadedMethods(std::vector<data::PaymentMethod> methods = {}) {
    data::InvoicePaymentMethods loaded;
    loaded.methods = std::move(methods);
    return loaded;
}

// Each case changes a fresh copy of the 12 EUR invoice and names the full outcome. No case here
// offers a part payment; the next test covers that.
TEST(PaymentChoice, AmountCardAndOptions) {
    struct Case {
        const char* name;
        std::function<void(PaymentChoiceInputs&)> setUp;
        std::string amount;
        std::vector<std::string> rows;
        bool sufficient;
        bool partial;
        PaymentChoiceView::Block block;
        std::vector<std::string> options;
    };
    using Block = PaymentChoiceView::Block;
    const std::vector<Case> cases = {
        {"invoice not held, nothing in the context: no card",
         [](PaymentChoiceInputs& in) {
             in.purchases.clear();
             // With the purchase gone, the context is the one source left for the amount. 7
             // differs from the usual 12 so that the source shows.
             in.context.amount = 7;
             in.methods = loadedMethods();
         },
         "\u20ac7",
         {},
         false,
         false,
         Block::options,
         {"invoice:Pay"}},
        {"invoice items with quantity and the tax remainder",
         [](PaymentChoiceInputs& in) { in.methods = loadedMethods({methodOf("m1", "Card")}); },
         "\u20ac12",
         {"Plan \u00D73=\u20ac10", "Tax=\u20ac2"},
         false,
         false,
         Block::options,
         {"m1:Card"}},
        {"a discount of half a cent and no tax do not count",
         [](PaymentChoiceInputs& in) {
             // Half a cent is too small to make the context's own figures count, so the rows still
             // come from the invoice's items.
             in.context.discount = 0.005;
             in.methods = loadedMethods();
         },
         "\u20ac12",
         {"Plan \u00D73=\u20ac10", "Tax=\u20ac2"},
         false,
         false,
         Block::options,
         {"invoice:Pay"}},
        {"context with discount and tax",
         [](PaymentChoiceInputs& in) {
             // Here two sources meet. The rows come from the context, with 8 + 2 = 10 as the price
             // before the discount and 1.60 as tax, while the amount shown is still the held
             // invoice's total of 12, not the context's 9.6.
             in.context = contextOf("inv-1", 9.6);
             in.context.net = 8;
             in.context.tax = 1.6;
             in.context.taxRate = 0.2;
             in.context.discount = 2;
             in.context.discountLabel = "Code X";
             in.methods = loadedMethods();
         },
         "\u20ac12",
         {"Price=\u20ac10", "Code X=\u2212\u20ac2", "Tax 20%=\u20ac1.60"},
         false,
         false,
         Block::options,
         {"invoice:Pay"}},
        {"a balance in another currency is not enough",
         [](PaymentChoiceInputs& in) {
             // 100 would be plenty if only the number were compared; the currency has to match
             // too. The methods are unset, hence the loading block, yet the invoice option is
             // already offered.
             in.balances = {{"USD", 100}};
         },
         "\u20ac12",
         {"Plan \u00D73=\u20ac10", "Tax=\u20ac2"},
         false,
         false,
         Block::loading,
         {"invoice:Pay"}},
        {"a balance in the currency covers it before the methods load",
         [](PaymentChoiceInputs& in) {
             // Exactly the amount due: a balance equal to the invoice is enough. It is judged
             // without waiting for the payment methods.
             in.balances = {{"EUR", 12}};
         },
         "\u20ac12",
         {"Plan \u00D73=\u20ac10", "Tax=\u20ac2"},
         true,
         false,
         Block::loading,
         {"invoice:Pay"}},
        {"a retryable methods error",
         [](PaymentChoiceInputs& in) { in.methodsError = "rate_limited"; },
         "\u20ac12",
         {"Plan \u00D73=\u20ac10", "Tax=\u20ac2"},
         false,
         false,
         Block::retry,
         {"invoice:Pay"}},
        {"another methods error falls through to the invoice page",
         [](PaymentChoiceInputs& in) { in.methodsError = "unknown"; },
         "\u20ac12",
         {"Plan \u00D73=\u20ac10", "Tax=\u20ac2"},
         false,
         false,
         Block::options,
         {"invoice:Pay"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = invoiceInputs();
        c.setUp(in);
        const auto view = paymentChoice(in, viewTexts());
        EXPECT_EQ(view.amountText, c.amount);
        // A view without a card is compared as an empty list, which is how the first case states
        // that no rows are shown.
        EXPECT_EQ(view.breakdown ? rowTexts(*view.breakdown) : std::vector<std::string>{}, c.rows);
        EXPECT_EQ(view.sufficient, c.sufficient);
        EXPECT_EQ(view.partialAvailable, c.partial);
        EXPECT_EQ(view.block, c.block);
        std::vector<std::string> options;
        for (const auto& option : view.options) options.push_back(option.id + ":" + option.title);
        EXPECT_EQ(options, c.options);
        // The heading over the methods is needed only when the balance offers no way to pay,
        // neither in full nor in part.
        EXPECT_EQ(view.chooseMethodShown, !c.sufficient && !c.partial);
    }
}

TEST(PaymentChoice, PartPaymentAndCredit) {
    auto in = invoiceInputs();
    in.methods = loadedMethods();
    // This balance arrives with the loaded methods, while the inputs' own balances stay empty. 12
    // - 20 would be -8, and the caption has to stop at 0.
    in.methods->balanceAvailable = 20;  // more than is due: the rest is 0, never negative
    auto view = paymentChoice(in, viewTexts());
    EXPECT_TRUE(view.partialAvailable);
    EXPECT_EQ(view.partialTitle, "Use balance: \u20ac20");
    EXPECT_EQ(view.restCaption, "Rest: \u20ac0");
    EXPECT_FALSE(view.chooseMethodShown);
    EXPECT_FALSE(view.optionsAccent);

    // The balance of 20 is still there, so the flag alone withdraws the part payment, and the
    // heading over the methods comes back.
    in.partialFeature = false;
    view = paymentChoice(in, viewTexts());
    EXPECT_FALSE(view.partialAvailable);
    EXPECT_TRUE(view.chooseMethodShown);

    // After a part payment: the rest, the credit line and the invoice option with the rest.
    in = invoiceInputs();
    // 4 already taken from the balance and 8 still due, together the invoice's 12. The inputs were
    // rebuilt just before, so no loaded methods take part yet.
    in.partial = BillingFlow::PartialPayment{4, 8, "EUR"};
    in.actionError = "insufficient_balance";
    view = paymentChoice(in, viewTexts());
    EXPECT_EQ(view.amountText, "\u20ac8");
    ASSERT_TRUE(view.breakdown);
    // The credit is a field of its own beside the rows, with a minus sign. Once it is present, the
    // total's label changes from "Total" to "Left to pay".
    EXPECT_EQ(view.breakdown->credit, (PriceRow{"From balance", "\u2212\u20ac4"}));
    EXPECT_EQ(view.breakdown->totalLabel, "Left to pay");
    EXPECT_EQ(view.breakdown->total, "\u20ac8");
    EXPECT_EQ(view.options.front().title, "Pay \u20ac8");
    EXPECT_EQ(view.actionErrorText, "Not enough");

    // The reloaded methods' own credit and amount win over the part payment's.
    in.methods = loadedMethods();
    // 5 and 7 differ from the part payment's 4 and 8, which is still set, so the checks show which
    // source was used.
    in.methods->creditApplied = 5;
    in.methods->amount = 7;
    view = paymentChoice(in, viewTexts());
    EXPECT_EQ(view.amountText, "\u20ac7");
    EXPECT_EQ(view.breakdown->credit, (PriceRow{"From balance", "\u2212\u20ac5"}));
}

TEST(CheckoutView, PlanLine) {
    data::Product product;
    product.name = "Pro";
    data::Plan plan;
    EXPECT_EQ(planLine(product, plan, viewTexts()), "Pro");
    // A period without a unit can't be written out, so the line still falls back to the product's
    // name.
    plan.billingPeriod = 1;
    EXPECT_EQ(planLine(product, plan, viewTexts()), "Pro");
    plan.billingUnit = "month";
    product.deviceLimit = 3;
    EXPECT_EQ(planLine(product, plan, viewTexts()), "3 devices \u00B7 1 mo");
    // A unit without a text of its own is shown as it is after the number, rather than dropped.
    plan.billingUnit = "fortnight";
    EXPECT_EQ(planLine(product, plan, viewTexts()), "3 devices \u00B7 1 fortnight");
}

TEST(StartNowConsent, SentenceAndTerms) {
    // The first argument picks the sentence: false the plain one, true the upgrade one. The
    // sentence is cut around the phrase with the spaces kept, so the three parts join back without
    // a gap or a double blank.
    auto consent = StartNowConsent::make(false, "https://site.example/", viewTexts());
    EXPECT_TRUE(consent.linked);
    EXPECT_EQ(consent.before, "Start now; I accept ");
    EXPECT_EQ(consent.phrase, "the terms");
    EXPECT_EQ(consent.after, " here.");
    // The base ends in a slash and the result has no double one; "de" comes from the texts'
    // language.
    EXPECT_EQ(consent.termsAddress, "https://site.example/de/terms#section-4");
    // Three links side by side: the parts around the phrase carry the toggle address, which the
    // presenter's followConsentLink answers by flipping the box, and only the phrase leads to the
    // terms. The underline sets the phrase apart, as the colour is the same throughout.
    EXPECT_EQ(
        consent.richText("#777"),
        "<a href=\"nimbra-consent:toggle\" style=\"color:#777;text-decoration:none\">Start now; I "
        "accept </a>"
        "<a href=\"https://site.example/de/terms#section-4\" "
        "style=\"color:#777;text-decoration:underline\">the terms</a>"
        "<a href=\"nimbra-consent:toggle\" style=\"color:#777;text-decoration:none\"> here.</a>");

    // A phrase missing from its sentence: all of it toggles, escaped; a refused base falls back.
    consent = StartNowConsent::make(true, "http://site.example", viewTexts());
    EXPECT_FALSE(consent.linked);
    // The base is refused for being plain http. The fallback address has no language segment,
    // although the texts are still "de".
    EXPECT_EQ(consent.termsAddress, "https://nimbra-vpn.eu/terms#section-4");
    // The sentence goes into markup, so its <, > and & must be escaped; otherwise "<now>" would be
    // read as a tag and vanish from the text.
    EXPECT_EQ(consent.richText("#777"),
              "<a href=\"nimbra-consent:toggle\" style=\"color:#777;text-decoration:none\">Switch "
              "&lt;now&gt; "
              "&amp; agree</a>");
}

}  // namespace
}  // namespace nimbra::billing
