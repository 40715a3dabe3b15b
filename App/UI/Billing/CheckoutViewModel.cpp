/*
 * Turns the state of a PurchaseCheckout into a flat CheckoutView and then into a QVariantMap keyed
 * by strings. checkoutView reads the code's kind, the loading flag and the optional price preview
 * once, and derives each enabled flag, text and area from them. planLine and periodLabel supply
 * the line that says what is bought. Nothing is kept between calls, so the view must be built
 * again after the checkout or the busy flag changes.
 */
#include "App/UI/Billing/CheckoutViewModel.hpp"

#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/UI/Billing/PurchaseRules.hpp"

namespace nimbra::billing {

// Units are matched exactly, and one outside the four is shown raw rather than dropped: 2 and
// "decade" give "2 decade".
std::string periodLabel(std::int64_t period, std::string_view unit,
                        const data::LocalizationProvider& texts) {
    if (unit == "day") return texts.plural("period_days_short", period);
    if (unit == "week") return texts.plural("period_weeks_short", period);
    if (unit == "month") return texts.plural("period_months_short", period);
    if (unit == "year") return texts.plural("period_years_short", period);
    return std::to_string(period) + " " + std::string(unit);
}

std::string planLine(const data::Product& product, const data::Plan& plan,
                     const data::LocalizationProvider& texts) {
    std::string line =
        product.deviceLimit ? texts.plural("devices_count", *product.deviceLimit) : product.name;
    // A period without a unit, or a unit without a period, adds nothing, so the line never ends in
    // a dangling separator.
    if (plan.billingPeriod && plan.billingUnit) {
        line += " \u00B7 " + periodLabel(*plan.billingPeriod, *plan.billingUnit, texts);
    }
    return line;
}

CheckoutView checkoutView(const PurchaseCheckout& checkout, bool busy,
                          const data::LocalizationProvider& texts) {
    using Kind = PurchaseCheckout::CodeState::Kind;
    CheckoutView view;
    const auto kind = checkout.state().kind;
    const bool loading = checkout.loading();
    view.planLine = planLine(checkout.product(), checkout.plan(), texts);
    view.code = checkout.code();
    // The field is locked while a code is being checked and while one is applied, so an applied
    // code has to be removed before another can be typed.
    view.codeEnabled = kind != Kind::checking && kind != Kind::applied && !loading;
    view.codeRejected = kind == Kind::rejected;
    const auto status = checkout.statusText();
    // The refusal text goes to the field's hint as well as to statusText below.
    if (view.codeRejected && status) view.codeHint = *status;
    view.promoChecking = kind == Kind::checking;
    view.promoTitle = texts.string(kind == Kind::applied ? "promo_remove" : "promo_apply");
    // With a code applied the button removes it, so it needs no text in the field. Otherwise it
    // needs a code that is still non-empty after normalizing. While checking, neither branch runs
    // and promoEnabled keeps its default of false.
    if (kind == Kind::applied) {
        view.promoEnabled = !loading;
    } else if (kind != Kind::checking) {
        view.promoEnabled = !loading && !CouponText::normalized(checkout.code()).empty();
    }
    // Without a text the status stays none. With one, any kind other than notApplied and rejected
    // gets the check mark.
    if (status) {
        view.statusText = *status;
        view.status = kind == Kind::notApplied ? CheckoutView::Status::info
                      : kind == Kind::rejected ? CheckoutView::Status::error
                                               : CheckoutView::Status::check;
    }

    const auto& preview = checkout.preview();
    // A preview wins over loading: a price already there stays visible during a reload, while
    // payEnabled below is off until loading ends. Only without a preview does the area show
    // loading or the error.
    if (preview) {
        view.priceArea = CheckoutView::PriceArea::card;
        view.card = previewCard(*preview, texts);
        view.note = saleNote(*preview, checkout.fullPrice(), texts);
    } else {
        view.priceArea =
            loading ? CheckoutView::PriceArea::loading : CheckoutView::PriceArea::error;
    }
    view.payBusy = busy;
    view.payTitle = preview ? filledText(texts, "btn_pay_amount",
                                         data::money(preview->gross, preview->currency))
                            : texts.string("btn_pay");
    view.payEnabled = preview && kind != Kind::checking && !loading && !busy && checkout.payable();
    return view;
}

QVariantMap CheckoutView::toVariant(const data::LocalizationProvider& texts) const {
    // Both tables are indexed by the enum's numeric value, so their order must follow Status and
    // PriceArea in the header; a new enumerator needs an entry at the same position.
    static const char* const statusNames[] = {"", "info", "error", "check"};
    static const char* const areaNames[] = {"card", "loading", "error"};
    QVariantMap map{
        {QStringLiteral("planLine"), QString::fromStdString(planLine)},
        {QStringLiteral("code"), QString::fromStdString(code)},
        {QStringLiteral("codeEnabled"), codeEnabled},
        {QStringLiteral("codeRejected"), codeRejected},
        {QStringLiteral("codeHint"), QString::fromStdString(codeHint)},
        {QStringLiteral("promoEnabled"), promoEnabled},
        {QStringLiteral("promoChecking"), promoChecking},
        {QStringLiteral("promoTitle"), QString::fromStdString(promoTitle)},
        {QStringLiteral("status"), QString::fromLatin1(statusNames[static_cast<int>(status)])},
        {QStringLiteral("statusText"), QString::fromStdString(statusText)},
        {QStringLiteral("priceArea"), QString::fromLatin1(areaNames[static_cast<int>(priceArea)])},
        {QStringLiteral("errorText"), QString::fromStdString(texts.string("err_unknown"))},
        {QStringLiteral("note"), note ? QString::fromStdString(*note) : QString()},
        {QStringLiteral("payEnabled"), payEnabled},
        {QStringLiteral("payBusy"), payBusy},
        {QStringLiteral("payTitle"), QString::fromStdString(payTitle)},
    };
    // The key is absent, not null, when there is no card.
    if (card) map.insert(QStringLiteral("card"), card->toVariant(texts));
    return map;
}

}  // namespace nimbra::billing
