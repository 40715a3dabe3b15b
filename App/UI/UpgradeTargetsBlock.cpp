/*
 * Works out what the upgrade block shows and starts the upgrade from it. A snapshot of inputs goes
 * through UpgradeTargetsView::of, which returns a complete view; the model stores it in refresh()
 * and emits changed when it differs. User picks, account and flow signals and arriving previews
 * all lead back to refresh(). Prices come from catalogue plans for the chosen period, or from one
 * preview request per target, sent by a cancellable coroutine once the block has appeared.
 * confirm() builds a new view, marks the model busy and hands target, plan and consent to the
 * billing flow.
 */
#include "App/UI/UpgradeTargetsBlock.hpp"

#include <algorithm>
#include <set>

#include "App/AppServices.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/ServerEntry.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/BillingRequests.hpp"
#include "App/UI/CatalogPurchaseBlock.hpp"

namespace nimbra::app {

namespace {

// Doubles as the marker of a failed preview: the constructor and prefetch() compare stored prices
// with it to find what to ask for again, so a real price text must not equal it.
constexpr std::string_view upgradeDash = "\u2014";

// Nothing at or below this is to be paid.
constexpr double upgradePricedAbove = 0.009;

// A target's plan together with the period it was found for. The plan is borrowed, so the product
// list searched must outlive this.
struct UpgradeCatalogPlan {
    const data::Plan* plan;
    CatalogPeriodOption period;
};

std::optional<UpgradeCatalogPlan> upgradeCatalogPlan(
    const data::UpgradeTarget& target, const std::vector<data::Product>& products,
    const std::optional<CatalogPeriodOption>& period) {
    // Empty at the first gap: no period, a target whose product is not in the catalogue, or a
    // product without a plan for that period. Callers treat all three as an unknown price.
    if (!period) return std::nullopt;
    const auto product = std::find_if(products.begin(), products.end(), [&](const auto& entry) {
        return entry.id == target.productId;
    });
    if (product == products.end()) return std::nullopt;
    const auto* plan = catalogPlanFor(*product, period);
    if (!plan) return std::nullopt;
    return UpgradeCatalogPlan{plan, *period};
}

// What a target card shows of a catalogue price: the full amount before any reduction.
double upgradeCatalogAmount(const data::Price& price) {
    // With a display block, fullAmount wins over amount: 12 and 9 show as 12, and 9 shows when
    // fullAmount is absent. Without the block the plain price is shown.
    if (!price.display) return price.price;
    return price.display->fullAmount.value_or(price.display->amount);
}

}  // namespace

std::optional<std::string> upgradePreviewPrice(const data::UpgradePreview& preview) {
    // The net amount is required even when the gross one is shown, because prefetch() reads the
    // net without a check once a price text has come back.
    if (!preview.net || !preview.currency) return std::nullopt;
    return data::money(preview.gross.value_or(*preview.net), *preview.currency);
}

// Depends on nothing but its arguments, so refresh() can compare results and confirm() can run it
// again at the moment of the press.
UpgradeTargetsView UpgradeTargetsView::of(const UpgradeTargetsInputs& in,
                                          const data::LocalizationProvider& texts) {
    UpgradeTargetsView view;
    const data::Service& service = in.service;
    view.showsCatalog = service.price == 0;
    // Decides the price source for the whole view: the cards, the consent test and planId below
    // all branch on it and must agree.
    view.catalogMode = service.upgrade && service.upgrade->periodChangeAllowed == true;
    // Static, so that the reference below can bind to an empty list without copying the service's
    // targets or dangling.
    static const std::vector<data::UpgradeTarget> none;
    const auto& targets = service.upgradeTargets ? *service.upgradeTargets : none;

    // A pick counts only while the service still offers it. A stale one is passed over here, not
    // erased from the model, and takes effect again if the target returns.
    if (in.selectedTarget && std::any_of(targets.begin(), targets.end(), [&](const auto& t) {
            return t.productId == *in.selectedTarget;
        })) {
        view.effectiveTarget = in.selectedTarget;
    } else if (!targets.empty()) {
        // Default choice: the first target for 5 devices, else the first in the list. Limits 3, 5,
        // 10 preselect 5; limits 2, 10 preselect 2. Without targets, effectiveTarget stays empty.
        const auto five = std::find_if(targets.begin(), targets.end(),
                                       [](const auto& t) { return t.deviceLimit == 5; });
        view.effectiveTarget = five != targets.end() ? five->productId : targets.front().productId;
    }

    // Periods are gathered from the products on offer as targets, so the picker is not filled by
    // unrelated catalogue products.
    std::set<std::string> targetIds;
    for (const auto& target : targets) targetIds.insert(target.productId);
    view.periodOptions = catalogPeriodOptions(
        in.products, [&](const data::Product& product) { return targetIds.contains(product.id); });
    // The user's pick goes before the default. With neither, no catalogue plan can be found and
    // the cards keep their placeholders.
    const auto period = in.freePeriod ? in.freePeriod : defaultCatalogPeriod(view.periodOptions);
    for (const auto& option : view.periodOptions) view.periodLabels.push_back(option.label(texts));
    if (period) view.periodSelection = period->label(texts);
    view.showsPeriodPicker = view.catalogMode && view.periodOptions.size() >= 2;

    for (const auto& target : targets) {
        UpgradeTargetCard card;
        card.productId = target.productId;
        card.selected = view.effectiveTarget == target.productId;
        card.tier = data::tariffTierName(target.names, target.deviceLimit,
                                         target.name.value_or(std::string()), texts);
        // With a device limit the count is the title and the tier stands beside it; without one
        // the tier moves up to be the title, or a dash if it is empty too.
        if (target.deviceLimit) {
            card.title = texts.plural("devices_count", *target.deviceLimit);
        } else {
            card.title = card.tier.empty() ? std::string(upgradeDash) : card.tier;
        }
        if (view.catalogMode) {
            // Set before the lookup, so the line under the price is a space unless a per-month
            // text replaces it.
            card.per = " ";
            const auto chosen = upgradeCatalogPlan(target, in.products, period);
            const auto* price =
                chosen ? catalogPriceOf(*chosen->plan, in.catalogCurrency) : nullptr;
            // Without a plan or a price in the catalogue currency, card.price stays absent and the
            // placeholder remains.
            if (price) {
                const double amount = upgradeCatalogAmount(*price);
                card.price = data::money(amount, price->currency);
                // A per-month text is worth showing only for several months: a 12-month plan gets
                // one, while a 1-month plan or one counted in another unit keeps the space.
                if (chosen->period.unit == "month" && chosen->period.period >= 2) {
                    card.per = perMonthText(amount, chosen->period.period, price->currency, texts);
                }
            }
        } else if (const auto found = in.previewPrices.find(target.productId);
                   found != in.previewPrices.end()) {
            // May be the dash of a failed request; a target with no entry yet keeps the
            // placeholder.
            card.price = found->second;
        }
        view.cards.push_back(std::move(card));
    }

    if (service.expiresAt) {
        const std::string key = "upgrade_period_note";
        view.periodNote = data::formatLocalized(texts.string(key), texts.fallbackString(key),
                                                {data::shortDate(service.expiresAt)});
    }

    // With the switch off or no target, consentRequired stays false, and the button then does not
    // wait for startNow.
    if (in.consentOn && view.effectiveTarget) {
        if (!view.catalogMode) {
            // The comparison is strict and made on the net amount: 0 or 0.009 needs no consent,
            // 0.01 does.
            const auto amount = in.previewAmounts.find(*view.effectiveTarget);
            // Not fetched yet, or failed: the cost is unknown, so the consent is asked for.
            view.consentRequired =
                amount == in.previewAmounts.end() || amount->second > upgradePricedAbove;
        } else {
            const auto target = std::find_if(targets.begin(), targets.end(), [&](const auto& t) {
                return t.productId == *view.effectiveTarget;
            });
            const auto chosen = target != targets.end()
                                    ? upgradeCatalogPlan(*target, in.products, period)
                                    : std::nullopt;
            const auto* price =
                chosen ? catalogPriceOf(*chosen->plan, in.catalogCurrency) : nullptr;
            // An unknown catalogue price asks for consent, just as a missing preview does.
            view.consentRequired = !price || price->price > upgradePricedAbove;
        }
    }
    // Uses the same lookup and period as the selected card, so the plan sent is the one whose
    // price was shown. In preview mode planId stays empty.
    if (view.catalogMode && view.effectiveTarget) {
        const auto target = std::find_if(targets.begin(), targets.end(), [&](const auto& t) {
            return t.productId == *view.effectiveTarget;
        });
        if (target != targets.end()) {
            if (const auto chosen = upgradeCatalogPlan(*target, in.products, period)) {
                view.planId = chosen->plan->id;
            }
        }
    }

    // Both the enabled state and the dimming build on this. Busy disables the button without
    // dimming it; a missing target or consent does both.
    const bool waitsForConsent = view.consentRequired && !in.startNow;
    view.showsProgress = in.busy || in.flowBusy;
    view.buttonEnabled = !in.busy && !in.flowBusy && view.effectiveTarget && !waitsForConsent;
    view.buttonOpacity = !view.effectiveTarget || waitsForConsent ? 0.6 : 1.0;
    if (waitsForConsent) view.buttonHint = texts.string("start_now_hint");
    // A toggle left on from a paid target is not sent for one that needs no consent.
    view.consentSent = view.consentRequired && in.startNow;
    return view;
}

UpgradeTargetsModel::UpgradeTargetsModel(AppServices& services, AppState& app,
                                         billing::BillingFlow& flow, Hooks hooks, QObject* parent)
    : QObject(parent), services_(services), app_(&app), flow_(&flow), hooks_(std::move(hooks)) {
    for (const auto signal : {&AccountStore::productsChanged, &AccountStore::accountChanged,
                              &AccountStore::servicesChanged}) {
        connect(&app.account, signal, this, &UpgradeTargetsModel::refresh);
    }
    // A refreshed account is a later run: prices that failed are asked for again.
    connect(&app.account, &AccountStore::servicesChanged, this, [this] {
        const bool failed =
            std::any_of(previewPrices_.begin(), previewPrices_.end(),
                        [](const auto& entry) { return entry.second == upgradeDash; });
        if (shown_ && failed) startPrefetch();
    });
    connect(&flow, &billing::BillingFlow::changed, this, &UpgradeTargetsModel::refresh);
    connect(&services.localization, &data::Localization::codeChanged, this,
            &UpgradeTargetsModel::refresh);
    connect(&services.remoteContent, &data::RemoteContent::changed, this,
            &UpgradeTargetsModel::refresh);
    refresh();
}

UpgradeTargetsModel::~UpgradeTargetsModel() {
    // The prefetch is detached and can outlive the model; cancelling stops its requests, and its
    // own QPointer guards the members.
    if (prefetching_) prefetching_->cancel();
}

// Copies everything, so the view is worked out from one consistent state. With the app state gone,
// the catalogue fields stay empty.
UpgradeTargetsInputs UpgradeTargetsModel::inputs() const {
    UpgradeTargetsInputs in;
    if (service_) in.service = *service_;
    in.selectedTarget = selectedTarget_;
    in.freePeriod = freePeriod_;
    in.previewPrices = previewPrices_;
    in.previewAmounts = previewAmounts_;
    in.startNow = startNow_;
    in.busy = busy_;
    in.consentOn = services_.remoteContent.features().isOn(data::RemoteFeatures::startNowConsent);
    if (app_) {
        in.products = app_->account.products();
        in.catalogCurrency = app_->account.catalogCurrency();
    }
    if (flow_) in.flowBusy = flow_->busy();
    return in;
}

void UpgradeTargetsModel::refresh() {
    std::optional<data::Service> service;
    if (app_) {
        for (const auto& entry : app_->account.services()) {
            if (entry.id == serviceId_) {
                service = entry;
                break;
            }
        }
    }
    // Compared before service_ is overwritten. A service can appear or change without altering the
    // view, and found() still needs the signal then.
    const bool serviceChanged = service != service_;
    service_ = std::move(service);
    auto view =
        service_ ? UpgradeTargetsView::of(inputs(), services_.localization) : UpgradeTargetsView{};
    if (view == view_ && !serviceChanged) return;
    view_ = std::move(view);
    emit changed();
}

void UpgradeTargetsModel::setServiceId(const QString& id) {
    const std::string value = id.toStdString();
    if (value == serviceId_) return;
    serviceId_ = value;
    refresh();
    // refresh() stays silent when neither service nor view changed, for example between two
    // unknown ids, yet the serviceId property did change.
    emit changed();
    if (shown_) startPrefetch();
}

void UpgradeTargetsModel::setStartNow(bool value) {
    if (value == startNow_) return;
    startNow_ = value;
    refresh();
    // startNow is not part of the view, so refresh() alone would miss the change when no consent
    // is required.
    emit changed();
}

QStringList UpgradeTargetsModel::periodLabels() const {
    QStringList out;
    for (const auto& label : view_.periodLabels) out.append(QString::fromStdString(label));
    return out;
}

QVariantList UpgradeTargetsModel::cards() const {
    QVariantList out;
    for (const auto& card : view_.cards) {
        out.append(QVariantMap{
            {QStringLiteral("productId"), QString::fromStdString(card.productId)},
            {QStringLiteral("selected"), card.selected},
            {QStringLiteral("tier"), QString::fromStdString(card.tier)},
            {QStringLiteral("title"), QString::fromStdString(card.title)},
            {QStringLiteral("price"), QString::fromStdString(card.price.value_or(std::string()))},
            {QStringLiteral("per"), QString::fromStdString(card.per)},
        });
    }
    return out;
}

void UpgradeTargetsModel::appear() {
    shown_ = true;
    startPrefetch();
}

void UpgradeTargetsModel::startPrefetch() {
    // The old run holds its own copy of the token and must be cancelled before the member is
    // replaced; afterwards nothing could stop it.
    if (prefetching_) prefetching_->cancel();
    prefetching_ = core::CancelToken();
    services_.detach(prefetch(*prefetching_));
}

QCoro::Task<> UpgradeTargetsModel::prefetch(core::CancelToken cancel) {
    // The model or the app state may be destroyed while a request is awaited, so both are held
    // weakly and checked again after the awaits.
    QPointer<UpgradeTargetsModel> self(this);
    QPointer<AppState> app = app_;
    // A free service shows the catalogue instead of targets.
    if (!app || !service_ || view_.showsCatalog) co_return;
    // A copy, since refresh() can replace service_ while this coroutine is suspended.
    const data::Service service = *service_;
    if (view_.catalogMode) {
        // Nothing is written here: the productsChanged connection rebuilds the view when the
        // catalogue arrives.
        if (app->account.products().empty()) co_await app->account.loadProducts();
        co_return;
    }
    auto token = co_await app->session.validAccessToken();
    // A failed sign-in leaves the placeholders: nothing is known of any price.
    if (!self || !app || cancel.isCancelled() || !token.ok()) co_return;
    const std::string site = app->session.site().id;
    for (const auto& target : service.upgradeTargets.value_or(std::vector<data::UpgradeTarget>{})) {
        // A price that came stays; a failed one is asked for again.
        if (const auto known = self->previewPrices_.find(target.productId);
            known != self->previewPrices_.end() && known->second != upgradeDash) {
            continue;
        }
        auto asking = self->services_.api.aggregator<data::UpgradePreview>(
            billing::requests::upgradePreview(token.value(), site, service.id, target.productId,
                                              std::nullopt),
            cancel);
        auto answer = co_await std::move(asking);
        // Stopped, not failed: nothing of it is written.
        if (!self || cancel.isCancelled() || answer.cancelled()) co_return;
        const auto price = answer.ok() ? upgradePreviewPrice(answer.value()) : std::nullopt;
        if (price) {
            self->previewPrices_[target.productId] = *price;
            // A price text exists only when the net amount does, so this read has a value. The
            // text may show the gross amount, while consent is judged on the net.
            self->previewAmounts_[target.productId] = *answer.value().net;
        } else {
            // No amount is stored beside the dash, so the consent test goes on treating the cost
            // as unknown.
            self->previewPrices_[target.productId] = std::string(upgradeDash);
        }
        // Run after each answer, so the cards fill in one by one instead of waiting for the
        // slowest request.
        self->refresh();
    }
}

void UpgradeTargetsModel::pickPeriod(const QString& label) {
    // Cleared first, so a label that matches no option falls back to the default period. Labels
    // are compared in the current language.
    freePeriod_.reset();
    const std::string wanted = label.toStdString();
    for (const auto& option : view_.periodOptions) {
        if (option.label(services_.localization) == wanted) {
            freePeriod_ = option;
            break;
        }
    }
    refresh();
}

void UpgradeTargetsModel::pickTarget(const QString& productId) {
    selectedTarget_ = productId.toStdString();
    refresh();
}

void UpgradeTargetsModel::confirm() {
    if (!service_ || !flow_) return;
    // Read afresh: a second press finds the first upgrade running.
    const auto view = UpgradeTargetsView::of(inputs(), services_.localization);
    if (!view.buttonEnabled || !view.effectiveTarget) return;
    // Set before the coroutine is started, so that a second press already finds the button
    // disabled.
    busy_ = true;
    refresh();
    // The lambda captures nothing on purpose: its parameters are copied into the coroutine frame,
    // whereas captures would be lost with the temporary lambda at the first suspension.
    services_.detach([](QPointer<UpgradeTargetsModel> self, QPointer<billing::BillingFlow> flow,
                        data::Service service, std::string target,
                        std::optional<std::string> planId, bool consent) -> QCoro::Task<> {
        if (flow)
            co_await flow->upgrade(std::move(service), std::move(target), std::move(planId),
                                   consent);
        if (!self) co_return;
        self->busy_ = false;
        self->refresh();
    }(this, flow_, *service_, *view.effectiveTarget, view.planId, view.consentSent));
}

QVariantMap UpgradeTargetsModel::consent(bool upgrade, const QString& color) const {
    return startNowConsentText(services_.localization, upgrade, color);
}

bool UpgradeTargetsModel::followConsentLink(const QString& href, bool upgrade) {
    return followStartNowConsent(services_.localization, href, upgrade, hooks_.openOutside);
}

UpgradeScreenModel::UpgradeScreenModel(AppState& app, QObject* parent)
    : QObject(parent), app_(&app) {
    connect(&app.account, &AccountStore::servicesChanged, this, &UpgradeScreenModel::refresh);
    refresh();
}

void UpgradeScreenModel::refresh() {
    std::string id;
    if (app_) {
        if (const auto active = app_->account.activeService()) id = active->id;
    }
    // Other changes to the services leave the id alone and emit nothing. Losing the active service
    // gives an empty id, which does count as a change.
    if (id == serviceId_) return;
    serviceId_ = std::move(id);
    emit changed();
}

}  // namespace nimbra::app
