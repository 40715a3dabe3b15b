/*
 * Derives everything the purchase block shows from one snapshot of inputs, as a single
 * CatalogPurchaseView value, and wraps it in a QObject that republishes it to the interface.
 * Account, flow, language and remote-content signals, like the user's picks, end in refresh(),
 * which gathers inputs(), rebuilds the view and announces it when it differs from the last one.
 * The getters translate the stored view into Qt values. The pay and trial presses build a fresh
 * view before acting, then share buy(), which keeps busy_ set while the purchase runs. The consent
 * functions at the end hold no state.
 */
#include "App/UI/CatalogPurchaseBlock.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "App/AppServices.hpp"
#include "App/Data/Models/Constants.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/ServerEntry.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/Data/Models/TrafficText.hpp"
#include "App/Data/RemoteContent.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/StartNowConsent.hpp"

namespace nimbra::app {

namespace {

std::string purchaseText(const data::LocalizationProvider& texts, std::string_view key,
                         std::vector<data::FormatArgument> arguments) {
    return data::formatLocalized(texts.string(key), texts.fallbackString(key), arguments);
}

// One paid plan is enough, so a product with both free and paid plans gets a card and can also
// supply the trial. A product with no plans is not paid.
bool hasPaidPlan(const data::Product& product) {
    return std::any_of(product.plans.begin(), product.plans.end(),
                       [](const data::Plan& plan) { return !isFreePlan(plan); });
}

// One paid product's plan and price for the period, as the notices list them.
struct ListedPrice {
    // Borrowed, not owned: the product lives in the inputs given to of(), so the list must not
    // outlive that call. None of the three is null, because of() lists a product once its plan and
    // price are found.
    const data::Product* product;
    const data::Plan* plan;
    const data::Price* price;
};

// Needs both a coupon and at least one listed price marked personal; with either missing the
// notice is empty. Otherwise it is the title, then a percentage and an end date where they are
// known.
std::string personalNoticeOf(const std::vector<ListedPrice>& listed,
                             const std::optional<data::PersonalCoupon>& coupon,
                             const data::LocalizationProvider& texts) {
    if (!coupon) return {};
    std::vector<const data::PriceDisplay*> kept;
    for (const auto& entry : listed) {
        if (entry.price->display && entry.price->display->personal) {
            kept.push_back(&*entry.price->display);
        }
    }
    if (kept.empty()) return {};
    // The first personal price in catalog order speaks for all of them. The kept pointers lead
    // into the listed prices, so nothing is copied.
    const auto& personal = *kept.front()->personal;
    std::string notice = texts.string("promo_personal_title");
    // A price with a sale of its own shows that sale's percentage: a second one here would
    // contradict it.
    const bool ownPercent = std::any_of(kept.begin(), kept.end(), [](const auto* display) {
        return display->discountPercent && *display->discountPercent > 0;
    });
    if (!ownPercent) {
        // The percentage on the price goes before the coupon's: 20 on the price and 15 on the
        // coupon gives 20.
        const auto percentage =
            personal.discountPercent ? personal.discountPercent : coupon->percent;
        if (percentage) {
            notice += " " + purchaseText(texts, "discount_badge",
                                         {percentText(*percentage, texts.code())});
        }
    }
    // The order is the reverse of the percentage's: here the coupon's own expiry wins, and the
    // price's end date fills in when the coupon has none.
    const auto until = coupon->expiresAt ? coupon->expiresAt : personal.endsAt;
    if (until) notice += " " + discountUntilText(*until, texts);
    return notice;
}

// Sums up the ordinary sales among the listed prices in one line. Personal prices are left out
// because personalNoticeOf covers them, and prices that are not really reduced don't count.
std::string saleNoticeOf(const std::vector<ListedPrice>& listed,
                         const data::LocalizationProvider& texts) {
    std::optional<data::Instant> end;
    bool friendly = false;
    for (const auto& entry : listed) {
        const auto& display = entry.price->display;
        if (!display || display->personal ||
            !isReducedPrice(display->amount, display->fullAmount)) {
            continue;
        }
        // One notice stands for several products, so it takes the earliest end: sales ending on
        // the 10th and the 12th are announced as lasting until the 10th.
        if (display->discountEndsAt && (!end || *display->discountEndsAt < *end)) {
            end = display->discountEndsAt;
        }
        if (display->discountKind == "friend") friendly = true;
    }
    // A date outranks the friend text, which appears when none of the counted sales has an end.
    if (end) return saleUntilText(*end, texts);
    return friendly ? texts.string("friend_first_payment") : std::string();
}

// The caller must have checked that the rule has a traffic limit, since the last line reads it
// unchecked. A ladder maximum, when there is one, replaces that fixed quota with an "up to" text.
std::string freeLineOf(const data::FreeRule& rule, const data::LocalizationProvider& texts) {
    if (const auto ladder = rule.ladderMaxMb()) {
        return data::TrafficText::text("plan_perk_traffic_free_upto",
                                       "plan_perk_traffic_free_upto_gb", {*ladder}, texts);
    }
    return data::TrafficText::quota(*rule.trafficLimitMb, rule.trafficReset == "once", texts);
}

}  // namespace

std::vector<CatalogBadge> catalogBadges(const std::vector<data::ProductBadge>& badges,
                                        const data::LocalizationProvider& texts) {
    std::vector<CatalogBadge> out;
    for (const auto& badge : badges) {
        const nlohmann::json byLanguage(badge.texts);
        auto text = data::RemoteContent::text(byLanguage, texts.code());
        // A badge with no text for this language is dropped, so the result can be shorter than the
        // input; the order stays.
        if (!text) continue;
        out.push_back({std::move(*text), badge.kind == "success" || badge.kind == "accent"});
    }
    return out;
}

// The order of steps matters. The period comes first because plans and prices are looked up by it,
// then the paid products, from which the effective one is chosen. The listed prices are gathered
// in a pass of their own before any card is built, since a card's layout depends on the other
// cards.
CatalogPurchaseView CatalogPurchaseView::of(const CatalogPurchaseInputs& in,
                                            const data::LocalizationProvider& texts) {
    CatalogPurchaseView view;
    view.loading = in.products.empty();
    view.periodOptions = catalogPeriodOptions(in.products);
    view.period = in.selectedPeriod ? in.selectedPeriod : defaultCatalogPeriod(view.periodOptions);
    for (const auto& option : view.periodOptions) view.periodLabels.push_back(option.label(texts));
    if (view.period) view.periodSelection = view.period->label(texts);
    // With fewer than two periods there is nothing to choose, so the picker stays hidden.
    view.spaced = view.periodOptions.size() >= 2;
    view.showsPeriodPicker = view.period && view.spaced;

    std::vector<const data::Product*> paid;
    for (const auto& product : in.products) {
        if (hasPaidPlan(product)) paid.push_back(&product);
    }

    for (const auto& product : in.products) {
        // A rule that says unavailable excludes the product, while a product without a rule may
        // still supply the trial through its free plan. The first match in catalog order wins.
        if (product.freeRule && product.freeRule->available == false) continue;
        const auto free = std::find_if(product.plans.begin(), product.plans.end(), isFreePlan);
        if (free == product.plans.end()) continue;
        view.trialProduct = product;
        view.trialPlan = *free;
        break;
    }

    // The user's pick counts while that product is still among the paid ones. If a reload removes
    // it, the default below takes over, but the model keeps the pick, so it returns when the
    // product does.
    if (in.selectedProductId && std::any_of(paid.begin(), paid.end(), [&](const auto* product) {
            return product->id == *in.selectedProductId;
        })) {
        view.effectiveProductId = in.selectedProductId;
    } else {
        // The default is the first paid product for five devices, or the first paid product when
        // there is none. With limits 1, 5 and 10 the middle one is chosen; with 1 and 10, the
        // first.
        const auto five = std::find_if(paid.begin(), paid.end(), [](const auto* product) {
            return product->deviceLimit == 5;
        });
        if (five != paid.end()) {
            view.effectiveProductId = (*five)->id;
        } else if (!paid.empty()) {
            view.effectiveProductId = paid.front()->id;
        }
    }

    std::vector<ListedPrice> listed;
    bool reserveWas = false;
    for (const auto* product : paid) {
        const auto* plan = catalogPlanFor(*product, view.period);
        const auto* price = plan ? catalogPriceOf(*plan, in.catalogCurrency) : nullptr;
        // Products with no plan or price for this period and currency stay out of the notices,
        // though they still get a card below.
        if (!price) continue;
        listed.push_back({product, plan, price});
        const auto display = price->cardDisplay();
        if (display && isReducedPrice(display->amount, display->fullAmount)) reserveWas = true;
    }
    for (const auto* product : paid) {
        if (product->id != view.effectiveProductId) continue;
        if (const auto* plan = catalogPlanFor(*product, view.period)) {
            // Copied rather than pointed to, because the view outlives the inputs. If the
            // effective product has no plan for the period both stay empty, and that disables
            // payment.
            view.payProduct = *product;
            view.payPlan = *plan;
        }
        break;
    }
    view.personalNotice = personalNoticeOf(listed, in.coupon, texts);
    view.saleNotice = saleNoticeOf(listed, texts);

    // The trial product and plan were set above regardless of showsTrial; view.trial is what tells
    // whether the trial is on offer.
    if (in.showsTrial && view.trialProduct) {
        CatalogTrialCard trial;
        trial.productId = view.trialProduct->id;
        trial.title = texts.plural("devices_count", 1);
        const auto& rule = view.trialProduct->freeRule;
        // Without a traffic limit there is no quota to word, so the card shows the plain free
        // price and no caption. This check is also what lets freeLineOf read the limit.
        if (!rule || !rule->trafficLimitMb) {
            trial.freeLine = texts.string("plan_free_price");
        } else {
            trial.freeLine = freeLineOf(*rule, texts);
            trial.freeCaption = rule->termDays ? texts.plural("period_days_full", *rule->termDays)
                                               : texts.string("plan_free_per");
        }
        if (view.trialProduct->badges)
            trial.badges = catalogBadges(*view.trialProduct->badges, texts);
        view.trial = std::move(trial);
    }

    for (const auto* product : paid) {
        const auto* plan = catalogPlanFor(*product, view.period);
        const auto* price = plan ? catalogPriceOf(*plan, in.catalogCurrency) : nullptr;
        const std::string tier =
            data::tariffTierName(product->names, product->deviceLimit, product->name, texts);
        CatalogCard card;
        card.productId = product->id;
        card.selected = view.effectiveProductId == product->id;
        // The device count is the title when known and the tier name moves to the subtitle;
        // otherwise the tier is the title and the subtitle stays empty, so the name is not shown
        // twice.
        card.title =
            product->deviceLimit ? texts.plural("devices_count", *product->deviceLimit) : tier;
        if (product->deviceLimit) card.subtitle = tier;
        card.price = price ? data::money(shownAmount(*price), price->currency) : "\u2014";
        if (!view.period) {
            card.per = {};
        } else if (price && view.period->unit == "month" && view.period->period > 1) {
            card.per =
                perMonthText(shownAmount(*price), view.period->period, price->currency, texts);
        } else {
            card.per = view.period->label(texts);
        }
        // Badges supplied with the product replace the built-in mark, even when the supplied list
        // is empty.
        card.popular = !product->badges && product->deviceLimit == 5;
        if (product->badges) card.badges = catalogBadges(*product->badges, texts);
        const std::string currency = price ? price->currency : in.catalogCurrency;
        const auto display = price ? price->cardDisplay() : std::nullopt;
        // The old price must exceed the current one by more than catalogReducedAbove. With 8 now
        // and 10 before, it is shown if that margin is below 2.
        if (display && display->fullAmount &&
            display->amount + catalogReducedAbove < *display->fullAmount) {
            card.wasShown = true;
            card.wasFull = data::money(*display->fullAmount, currency);
            card.wasPercent = display->discountPercent;
        } else if (reserveWas) {
            // Another card shows an old price, so this one keeps the space for it and the cards
            // stay aligned.
            card.wasReserved = true;
        }
        // An old price can come without a percentage; the long spoken text needs both, so such a
        // card is read out as just price and period.
        if (card.wasShown && card.wasPercent) {
            card.priceA11y = purchaseText(texts, "price_a11y",
                                          {card.price, card.wasFull,
                                           percentText(*card.wasPercent, texts.code())}) +
                             ", " + card.per;
        } else {
            card.priceA11y = card.price + ", " + card.per;
        }
        view.cards.push_back(std::move(card));
    }

    // The start-now toggle matters only while the consent feature is on. With it off, payment
    // doesn't wait for the toggle and consentSent stays false whatever its value.
    const bool waitsForConsent = in.consentOn && !in.startNow;
    view.showsConsent = in.consentOn;
    view.consentSent = in.consentOn && in.startNow;
    view.showsProgress = in.busy || in.flowBusy;
    const data::Price* payPrice =
        view.payPlan ? catalogPriceOf(*view.payPlan, in.catalogCurrency) : nullptr;
    view.payText = payPrice
                       ? purchaseText(texts, "btn_pay_amount",
                                      {data::money(shownAmount(*payPrice), payPrice->currency)})
                       : texts.string("btn_pay");
    view.payEnabled = !in.busy && !in.flowBusy && view.payPlan && !waitsForConsent;
    // Dimmed when there is nothing to buy or consent is awaited, but not while busy: then the
    // button is disabled at full opacity and the progress shows why.
    view.payOpacity = !view.payPlan || waitsForConsent ? 0.6 : 1.0;
    if (waitsForConsent) view.payHint = texts.string("start_now_hint");
    view.trialEnabled = !in.busy;
    return view;
}

CatalogPurchaseModel::CatalogPurchaseModel(AppServices& services, AppState& app,
                                           billing::BillingFlow& flow, Hooks hooks, QObject* parent)
    : QObject(parent), services_(services), app_(&app), flow_(&flow), hooks_(std::move(hooks)) {
    // The signals sit in one initializer list, so they must all have the same signature; one with
    // other parameters needs its own connect.
    for (const auto signal : {&AccountStore::productsChanged, &AccountStore::personalCouponChanged,
                              &AccountStore::accountChanged, &AccountStore::servicesChanged}) {
        connect(&app.account, signal, this, &CatalogPurchaseModel::refresh);
    }
    connect(&flow, &billing::BillingFlow::changed, this, &CatalogPurchaseModel::refresh);
    connect(&services.localization, &data::Localization::codeChanged, this,
            &CatalogPurchaseModel::refresh);
    connect(&services.remoteContent, &data::RemoteContent::changed, this,
            &CatalogPurchaseModel::refresh);
    // Set directly rather than through refresh(), so construction emits no changed().
    view_ = CatalogPurchaseView::of(inputs(), services_.localization);
}

// If the app state is already gone the products stay empty, which of() presents as loading.
CatalogPurchaseInputs CatalogPurchaseModel::inputs() const {
    CatalogPurchaseInputs in;
    in.showsTrial = showsTrial_;
    in.selectedProductId = selectedProductId_;
    in.selectedPeriod = selectedPeriod_;
    in.busy = busy_;
    in.startNow = startNow_;
    in.consentOn = services_.remoteContent.features().isOn(data::RemoteFeatures::startNowConsent);
    if (app_) {
        in.products = app_->account.products();
        in.coupon = app_->account.personalCoupon();
        in.catalogCurrency = app_->account.catalogCurrency();
    }
    if (flow_) in.flowBusy = flow_->busy();
    return in;
}

void CatalogPurchaseModel::refresh() {
    auto view = CatalogPurchaseView::of(inputs(), services_.localization);
    // Several signals may arrive for one change; the comparison keeps those that alter nothing
    // visible from reaching the interface.
    if (view == view_) return;
    view_ = std::move(view);
    emit changed();
}

void CatalogPurchaseModel::setShowsTrial(bool value) {
    if (value == showsTrial_) return;
    showsTrial_ = value;
    refresh();
}

void CatalogPurchaseModel::setStartNow(bool value) {
    if (value == startNow_) return;
    // Stored before refresh(), which reads it through inputs(). When the view changes too,
    // changed() is emitted twice, so listeners must tolerate a repeat.
    startNow_ = value;
    refresh();
    // The toggle's own value changed even when nothing derived from it did.
    emit changed();
}

QStringList CatalogPurchaseModel::periodLabels() const {
    QStringList out;
    for (const auto& label : view_.periodLabels) out.append(QString::fromStdString(label));
    return out;
}

namespace {

QVariantList badgeList(const std::vector<CatalogBadge>& badges) {
    QVariantList out;
    for (const auto& badge : badges) {
        out.append(QVariantMap{{QStringLiteral("text"), QString::fromStdString(badge.text)},
                               {QStringLiteral("accent"), badge.accent}});
    }
    return out;
}

}  // namespace

// An empty map means there is no trial card.
QVariantMap CatalogPurchaseModel::trial() const {
    if (!view_.trial) return {};
    const auto& trial = *view_.trial;
    return {{QStringLiteral("productId"), QString::fromStdString(trial.productId)},
            {QStringLiteral("title"), QString::fromStdString(trial.title)},
            {QStringLiteral("freeLine"), QString::fromStdString(trial.freeLine)},
            {QStringLiteral("freeCaption"), QString::fromStdString(trial.freeCaption)},
            {QStringLiteral("badges"), badgeList(trial.badges)}};
}

// A missing percentage is passed as null rather than 0, so the interface can tell the two apart.
QVariantList CatalogPurchaseModel::cards() const {
    QVariantList out;
    for (const auto& card : view_.cards) {
        out.append(QVariantMap{
            {QStringLiteral("productId"), QString::fromStdString(card.productId)},
            {QStringLiteral("selected"), card.selected},
            {QStringLiteral("title"), QString::fromStdString(card.title)},
            {QStringLiteral("subtitle"), QString::fromStdString(card.subtitle)},
            {QStringLiteral("price"), QString::fromStdString(card.price)},
            {QStringLiteral("per"), QString::fromStdString(card.per)},
            {QStringLiteral("popular"), card.popular},
            {QStringLiteral("badges"), badgeList(card.badges)},
            {QStringLiteral("wasShown"), card.wasShown},
            {QStringLiteral("wasReserved"), card.wasReserved},
            {QStringLiteral("wasFull"), QString::fromStdString(card.wasFull)},
            {QStringLiteral("wasPercent"),
             card.wasPercent ? QVariant(*card.wasPercent) : QVariant::fromValue(nullptr)},
            {QStringLiteral("priceA11y"), QString::fromStdString(card.priceA11y)},
        });
    }
    return out;
}

void CatalogPurchaseModel::appear() {
    // The pointer is a parameter, not a capture: a coroutine keeps its parameters in its own
    // frame, while captures would die with this temporary lambda.
    services_.detach([](QPointer<AppState> app) -> QCoro::Task<> {
        if (app) co_await app->account.loadProducts();
    }(app_));
}

// Periods are matched by their label in the current language, the same text periodLabels() hands
// out. A label that matches none clears the pick, and the default period applies again.
void CatalogPurchaseModel::pickPeriod(const QString& label) {
    selectedPeriod_.reset();
    const std::string wanted = label.toStdString();
    for (const auto& option : view_.periodOptions) {
        if (option.label(services_.localization) == wanted) {
            selectedPeriod_ = option;
            break;
        }
    }
    refresh();
}

// Stored unchecked; of() ignores an id that is not among the paid products.
void CatalogPurchaseModel::pickProduct(const QString& productId) {
    selectedProductId_ = productId.toStdString();
    refresh();
}

void CatalogPurchaseModel::pay() {
    // Read afresh: a second press finds the first purchase running.
    const auto view = CatalogPurchaseView::of(inputs(), services_.localization);
    if (!view.payEnabled || !view.payProduct || !view.payPlan) return;
    // With the consent feature on, payEnabled has already required the toggle, so consentSent is
    // true here exactly when that feature is on.
    buy(*view.payProduct, *view.payPlan, view.consentSent);
}

void CatalogPurchaseModel::activateTrial() {
    const auto view = CatalogPurchaseView::of(inputs(), services_.localization);
    // view.trial is checked besides the product and plan because those are found even when the
    // trial is not being shown.
    if (!view.trialEnabled || !view.trial || !view.trialProduct || !view.trialPlan) return;
    buy(*view.trialProduct, *view.trialPlan, false);
}

// Product and plan are taken by value so the coroutine can own them after the caller's view is
// gone.
void CatalogPurchaseModel::buy(data::Product product, data::Plan plan, bool consent) {
    if (!app_ || !flow_) return;
    // Set before the purchase starts, so a second press already finds the buttons disabled.
    busy_ = true;
    refresh();
    services_.detach([](QPointer<CatalogPurchaseModel> self, QPointer<billing::BillingFlow> flow,
                        data::Product product, data::Plan plan, std::string currency,
                        bool consent) -> QCoro::Task<> {
        if (flow) {
            co_await flow->purchase(std::move(product), std::move(plan), std::move(currency),
                                    consent);
        }
        // The model may have been destroyed while the purchase was awaited, so it is checked again
        // before being touched.
        if (!self) co_return;
        self->busy_ = false;
        self->refresh();
    }(this, flow_, std::move(product), std::move(plan), app_->account.catalogCurrency(), consent));
}

QVariantMap CatalogPurchaseModel::consent(bool upgrade, const QString& color) const {
    return startNowConsentText(services_.localization, upgrade, color);
}

bool CatalogPurchaseModel::followConsentLink(const QString& href, bool upgrade) {
    return followStartNowConsent(services_.localization, href, upgrade, hooks_.openOutside);
}

QVariantMap startNowConsentText(const data::LocalizationProvider& texts, bool upgrade,
                                const QString& color) {
    return billing::StartNowConsent::make(upgrade, data::Constants::site("eu").paymenterBase, texts)
        .toVariant(color);
}

// Returns true when the link is the toggle's address, leaving the caller to flip the toggle;
// nothing is changed here. For other links the result is false, even when the terms were opened.
bool followStartNowConsent(const data::LocalizationProvider& texts, const QString& href,
                           bool upgrade, const std::function<void(const QUrl&)>& openOutside) {
    const auto toggle = billing::StartNowConsent::toggleAddress;
    if (href == QLatin1String(toggle.data(), qsizetype(toggle.size()))) return true;
    // Built with the same site and upgrade flag as startNowConsentText, so the terms address
    // matches the one in the displayed text. A link that differs from it is not opened.
    const auto made =
        billing::StartNowConsent::make(upgrade, data::Constants::site("eu").paymenterBase, texts);
    if (made.linked && href == QString::fromStdString(made.termsAddress) && openOutside) {
        openOutside(QUrl(href));
    }
    return false;
}

}  // namespace nimbra::app
