/*
 * Works out what the payment choice sheet shows from one snapshot of inputs: the payment context,
 * the loaded methods or their error, a part payment, the purchases and the balances. paymentChoice
 * settles the credit and the amount left first, because the balance check, the captions and the
 * price card all depend on them. choiceCard then builds the breakdown, and toVariant flattens the
 * result into a map. The functions keep no state and change none of their inputs.
 */
#include "App/UI/Billing/PaymentChoice.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <QVariantList>

#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/UI/Billing/PurchaseRules.hpp"

namespace nimbra::billing {

namespace {

// Only these codes lead to the retry block. With any other error the sheet keeps its options
// block, where the single "invoice" option still lets the user go on.
constexpr std::array<std::string_view, 4> retryableMethodErrors = {
    "network", "rate_limited", "token_invalid", "not_logged_in"};

// The pointer refers into in.purchases, so it is valid only while the inputs live unchanged. Null
// means that no purchase has the context's invoice id.
const data::Purchase* invoiceOf(const PaymentChoiceInputs& in) {
    for (const auto& purchase : in.purchases) {
        if (purchase.id == in.context.invoiceId) return &purchase;
    }
    return nullptr;
}

// Uses the context's own figures when they hold a tax or a discount, else the invoice's items,
// else gives no card. For example, net 8, discount 2 and tax 1.6 give the rows 10, minus 2 and
// 1.6.
std::optional<BreakdownCard> choiceCard(const PaymentChoiceInputs& in,
                                        const data::Purchase* invoice, double payAmount,
                                        double credit, const data::LocalizationProvider& texts) {
    const auto& c = in.context;
    BreakdownCard card;
    if (amountCounts(c.tax) || amountCounts(c.discount)) {
        // The discount is added back to the net, so this row shows the price before the reduction
        // that the next row takes off.
        card.rows.emplace_back(texts.string("pay_breakdown_price"),
                               data::money(c.net + c.discount, c.currency));
        if (amountCounts(c.discount)) {
            card.rows.emplace_back(
                c.discountLabel ? *c.discountLabel : texts.string("discount_coupon"),
                minusMoney(c.discount, c.currency));
            // Index 1 is the discount row, since the price row always comes first; a row put in
            // before it would shift the tint.
            card.tintRows.insert(1);
        }
        if (amountCounts(c.tax)) {
            card.rows.emplace_back(
                filledText(texts, "pay_breakdown_tax_rate", fmtTaxRate(c.taxRate)),
                data::money(c.tax, c.currency));
        }
        card.total = data::money(amountCounts(credit) ? payAmount : c.amount, c.currency);
    } else if (invoice) {
        // The items' prices are summed as they stand, with the quantity used only in the label.
        // Whatever the invoice's total has beyond that sum is shown as tax: items of 10 and a
        // total of 12 give a tax row of 2.
        double listed = 0;
        for (const auto& item : invoice->items) {
            card.rows.emplace_back(itemLabel(item.description, item.quantity),
                                   data::money(item.price, invoice->currency));
            listed += item.price;
        }
        if (amountCounts(invoice->total - listed)) {
            card.rows.emplace_back(texts.string("pay_breakdown_tax"),
                                   data::money(invoice->total - listed, invoice->currency));
        }
        card.total = amountCounts(credit) ? data::money(payAmount, c.currency)
                                          : data::money(invoice->total, invoice->currency);
    } else {
        return std::nullopt;
    }
    // Once credit is used, the total above is already the remaining amount, so its label changes
    // to say so and the credit gets a row of its own.
    if (amountCounts(credit)) {
        card.credit =
            PriceRow{texts.string("pay_balance_applied_row"), minusMoney(credit, c.currency)};
        card.totalLabel = texts.string("pay_amount_rest");
    }
    return card;
}

}  // namespace

PaymentChoiceView paymentChoice(const PaymentChoiceInputs& in,
                                const data::LocalizationProvider& texts) {
    PaymentChoiceView view;
    const auto& c = in.context;
    const data::Purchase* invoice = invoiceOf(in);

    // The credit reported with the methods comes before the local part payment, even when it is 0;
    // in that case the part payment's remaining amount is not used below either.
    if (in.methods && in.methods->creditApplied) {
        view.creditApplied = *in.methods->creditApplied;
    } else if (in.partial) {
        view.creditApplied = in.partial->applied;
    }
    // A reduced amount is taken only when credit counts: first the methods' amount, then the part
    // payment's rest. With 3 applied and 7 remaining, payAmount is 7. Without credit it is the
    // invoice's total, or the context's amount when the invoice is not among the purchases.
    if (amountCounts(view.creditApplied) && in.methods && in.methods->amount) {
        view.payAmount = *in.methods->amount;
    } else if (amountCounts(view.creditApplied) && in.partial) {
        view.payAmount = in.partial->remaining;
    } else {
        view.payAmount = invoice ? invoice->total : c.amount;
    }
    view.amountText = data::money(view.payAmount, c.currency);

    // Until the methods arrive, the answer is estimated from the balance in the payment's
    // currency; having none in that currency counts as not sufficient.
    if (in.methods) {
        view.sufficient = in.methods->balanceCovers;
    } else {
        const auto balance = std::find_if(in.balances.begin(), in.balances.end(),
                                          [&](const auto& b) { return b.currency == c.currency; });
        view.sufficient = balance != in.balances.end() && balance->amount >= view.payAmount;
    }
    // Requires loaded methods with a balance that counts, which is why the dereferences under
    // partialAvailable below need no checks of their own.
    view.partialAvailable = !view.sufficient && in.partialFeature && in.methods &&
                            in.methods->balanceAvailable &&
                            amountCounts(*in.methods->balanceAvailable);

    const bool retryable = !in.methods && in.methodsError &&
                           std::find(retryableMethodErrors.begin(), retryableMethodErrors.end(),
                                     *in.methodsError) != retryableMethodErrors.end();
    // Loaded methods win over an error left beside them. The block is loading only while there is
    // neither a result nor an error.
    if (!in.methods && !in.methodsError) {
        view.block = PaymentChoiceView::Block::loading;
    } else if (retryable) {
        view.block = PaymentChoiceView::Block::retry;
        view.methodsErrorText = texts.string("err_" + *in.methodsError);
    }
    if (in.actionError) view.actionErrorText = texts.string("err_" + *in.actionError);

    if (view.partialAvailable) {
        const double available = *in.methods->balanceAvailable;
        view.partialTitle =
            filledText(texts, "pay_balance_apply_mac", data::money(available, c.currency));
        // With 10 to pay and 4 available the rest is 6; the floor keeps it from going negative.
        view.restCaption =
            filledText(texts, "pay_balance_rest_mac",
                       data::money(std::max(0.0, view.payAmount - available), c.currency));
    }
    view.chooseMethodShown = !view.sufficient && !view.partialAvailable;
    view.optionsAccent = view.chooseMethodShown;

    // An empty method list is treated like a missing one, so there is always at least one option.
    if (in.methods && !in.methods->methods.empty()) {
        for (const auto& method : in.methods->methods)
            view.options.push_back({method.id, method.title()});
    } else {
        view.options.push_back(
            {"invoice", amountCounts(view.creditApplied)
                            ? filledText(texts, "btn_pay_amount", view.amountText)
                            : texts.string("btn_pay")});
    }
    view.breakdown = choiceCard(in, invoice, view.payAmount, view.creditApplied, texts);
    return view;
}

QVariantMap PaymentChoiceView::toVariant(const data::LocalizationProvider& texts) const {
    QVariantList optionList;
    for (const auto& option : options) {
        optionList << QVariantMap{{QStringLiteral("id"), QString::fromStdString(option.id)},
                                  {QStringLiteral("title"), QString::fromStdString(option.title)}};
    }
    const auto optional = [](const std::optional<std::string>& text) {
        return text ? QString::fromStdString(*text) : QString();
    };
    // The block becomes two flags; both false means the options are shown.
    QVariantMap map{
        {QStringLiteral("amount"), QString::fromStdString(amountText)},
        {QStringLiteral("sufficient"), sufficient},
        {QStringLiteral("partialAvailable"), partialAvailable},
        {QStringLiteral("loading"), block == Block::loading},
        {QStringLiteral("retry"), block == Block::retry},
        {QStringLiteral("actionError"), optional(actionErrorText)},
        {QStringLiteral("methodsError"), optional(methodsErrorText)},
        {QStringLiteral("partialTitle"), optional(partialTitle)},
        {QStringLiteral("restCaption"), optional(restCaption)},
        {QStringLiteral("chooseMethod"), chooseMethodShown},
        {QStringLiteral("options"), optionList},
        {QStringLiteral("optionsAccent"), optionsAccent},
    };
    if (breakdown) map.insert(QStringLiteral("card"), breakdown->toVariant(texts));
    return map;
}

}  // namespace nimbra::billing
