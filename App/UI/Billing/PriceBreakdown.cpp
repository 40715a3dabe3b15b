/*
 * Turns price amounts into finished text rows and packs them into variant maps. previewCard()
 * fills a BreakdownCard from a tax preview, and BreakdownCard::toVariant() makes the map from it.
 * priceConfirmVariant() puts a confirmation's rows into such a card and uses the same toVariant(),
 * so both come out in one shape. Tinted rows are known by position only, so the order in which
 * rows are appended matters. Nothing here keeps state, and localised labels come from the provider
 * passed in.
 */
#include "App/UI/Billing/PriceBreakdown.hpp"

#include <QVariantList>

#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/UI/Billing/PurchaseRules.hpp"

namespace nimbra::billing {

namespace {

QVariantMap priceRowVariant(const PriceRow& row, bool tinted) {
    return {{QStringLiteral("label"), QString::fromStdString(row.first)},
            {QStringLiteral("value"), QString::fromStdString(row.second)},
            {QStringLiteral("tinted"), tinted}};
}

}  // namespace

QVariantMap BreakdownCard::toVariant(const data::LocalizationProvider& texts) const {
    QVariantList lines;
    // The index is an int to match `tintRows`; a position there beyond the last row tints nothing.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        lines << priceRowVariant(rows[static_cast<std::size_t>(i)], tintRows.count(i) > 0);
    }
    QVariantMap card{
        {QStringLiteral("rows"), lines},
        {QStringLiteral("total"), QString::fromStdString(total)},
        {QStringLiteral("totalLabel"),
         QString::fromStdString(totalLabel ? *totalLabel : texts.string("pay_breakdown_total"))}};
    // The credit line is tinted regardless of `tintRows`, which counts positions in `rows` only.
    if (credit) card.insert(QStringLiteral("credit"), priceRowVariant(*credit, true));
    return card;
}

std::string minusMoney(double amount, std::string_view currency) {
    return "\u2212" + data::money(amount, currency);
}

std::string itemLabel(std::string_view description, long long quantity) {
    std::string label(description);
    if (quantity >= 2) label += " \u00D7" + std::to_string(quantity);
    return label;
}

std::string filledText(const data::LocalizationProvider& texts, std::string_view key,
                       std::string argument) {
    return data::formatLocalized(texts.string(key), texts.fallbackString(key),
                                 {std::move(argument)});
}

BreakdownCard previewCard(const data::TaxPreview& preview,
                          const data::LocalizationProvider& texts) {
    BreakdownCard card;
    const auto discount = PurchaseDiscount::from(preview, texts);
    // The net already has the discount taken off, so it is added back: a net of 8 with a discount
    // of 2 shows 10, then minus 2.
    card.rows.emplace_back(
        texts.string("pay_breakdown_price"),
        data::money(preview.net + (discount ? discount->amount : 0.0), preview.currency));
    if (discount) {
        card.rows.emplace_back(discount->label, minusMoney(discount->amount, preview.currency));
        // Position 1 is the discount because the price row is always at 0; a row added before it
        // would have to shift this number.
        card.tintRows.insert(1);
    }
    // The comparison is strict: a tax of 0.01 gets its row, one of 0.009 does not.
    if (amountCounts(preview.tax)) {
        card.rows.emplace_back(
            filledText(texts, "pay_breakdown_tax_rate", fmtTaxRate(preview.taxRate)),
            data::money(preview.tax, preview.currency));
    }
    // The total is the preview's own gross, not a sum of the rows, so a tax row left out does not
    // change it.
    card.total = data::money(preview.gross, preview.currency);
    return card;
}

std::optional<std::string> saleNote(const data::TaxPreview& preview,
                                    const std::optional<double>& fullPrice,
                                    const data::LocalizationProvider& texts) {
    // A preview with no `applied` value compares unequal to "sale" and gives no note. `fullPrice`
    // is printed in the preview's currency, so the caller must pass an amount in that currency.
    if (preview.applied != std::optional<std::string>("sale") || !fullPrice) return std::nullopt;
    return filledText(texts, "sale_renew", data::money(*fullPrice, preview.currency));
}

int priceConfirmHeight(const PriceConfirm& confirm) {
    // Two rows without a note give 340, two rows with a note 420. A note that is set but empty
    // still counts as one.
    return confirm.note || confirm.rows.size() >= 3 ? 420 : 340;
}

QVariantMap priceConfirmVariant(const PriceConfirm& confirm,
                                const data::LocalizationProvider& texts) {
    // Credit and total label stay unset, so the card has no credit line and takes the default
    // total label.
    BreakdownCard card{confirm.rows, confirm.total, confirm.tintRows, std::nullopt, std::nullopt};
    QVariantMap map{{QStringLiteral("id"), QString::fromStdString(confirm.id)},
                    {QStringLiteral("title"), QString::fromStdString(confirm.title)},
                    {QStringLiteral("card"), card.toVariant(texts)},
                    {QStringLiteral("buttonTitle"), QString::fromStdString(confirm.buttonTitle)},
                    {QStringLiteral("height"), priceConfirmHeight(confirm)}};
    if (confirm.note) map.insert(QStringLiteral("note"), QString::fromStdString(*confirm.note));
    return map;
}

}  // namespace nimbra::billing
