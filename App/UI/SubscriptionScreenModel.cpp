/*
 * Decides what the subscription screen shows and carries out its payments, store links and upgrade
 * cancellation. The free functions turn a service record into finished card texts without touching
 * the model. The model keeps one choice_, recomputed by update() whenever the account or the
 * language changes, and its getters build their maps from that choice on each read, so the
 * changed() signal is what makes a view read again. Loading, refreshing and cancelling run as
 * detached coroutines that may outlive the model or the application state, so they hold guarded
 * pointers and test them after waiting.
 */
#include "App/UI/SubscriptionScreenModel.hpp"

#include <QVariantList>

#include "App/AppServices.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/ServerEntry.hpp"
#include "App/Data/Models/StoreKind.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/Data/Models/TrafficText.hpp"
#include "App/State/AppState.hpp"
#include "App/State/Texts.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/PurchaseRules.hpp"

namespace nimbra::app {

namespace {

// Stands in for a product name or an amount that is not known.
constexpr const char* subsDash = "\u2014";

std::string subsFormat(const data::LocalizationProvider& texts, std::string_view key,
                       std::vector<data::FormatArgument> arguments) {
    return data::formatLocalized(texts.string(key), texts.fallbackString(key), arguments);
}

bool subsIsFree(const data::Service& service) {
    return service.price == 0;
}

QString subsQ(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Picks the view by precedence, not by list order: with a pending service first and an active one
// second, the active one is shown. A service in some other status does not show a card but leads
// to the paywall.
SubscriptionChoice chooseSubscriptionView(const std::vector<data::Service>& services, bool loaded,
                                          bool loadFailed) {
    for (const auto& service : services) {
        if (service.status == "active") return {SubscriptionShows::Active, service};
    }
    for (const auto& service : services) {
        if (service.status == "pending" || service.status == "suspended")
            return {SubscriptionShows::Unpaid, service};
    }
    if (!services.empty()) return {SubscriptionShows::Paywall, std::nullopt};
    // The failure has to be tested before loaded: load() sets loaded_ after a failed request too,
    // and the other order would show the paywall instead of the error.
    if (loadFailed) return {SubscriptionShows::LoadFailed, std::nullopt};
    if (loaded) return {SubscriptionShows::Paywall, std::nullopt};
    return {SubscriptionShows::Skeleton, std::nullopt};
}

// Free and paid plans fill the same card differently. With a device limit of 3 both are titled by
// the plural text for 3; without a limit a free plan counts as 1 device, and a paid one shows its
// product name or the dash.
PlanCardText planCardText(
    const data::Service& service, const std::optional<data::PlanInfo>& plan,
    const data::LocalizationProvider& texts,
    const std::function<std::string(std::int64_t, const std::string&)>& periodLabel) {
    PlanCardText out;
    const bool free = subsIsFree(service);
    if (free) {
        out.subtitle = texts.string("footer_plan_free");
    } else {
        out.subtitle = data::tariffTierName(service.names, service.deviceLimit, "", texts);
        if (out.subtitle.empty()) out.subtitle = service.productName.value_or("");
    }
    if (service.deviceLimit) {
        out.title = texts.plural("devices_count", *service.deviceLimit);
    } else {
        out.title =
            free ? texts.plural("devices_count", 1) : service.productName.value_or(subsDash);
    }

    out.status = service.status;
    // An on-hold record counts only while Google Play is also the renewal source; a missing record
    // or flag means not on hold.
    out.onHold =
        data::storeKindFromRenewalSource(service.renewalSource) == data::StoreKind::googlePlay &&
        service.googlePlay && service.googlePlay->onHold.value_or(false);

    if (!free) {
        // A period of 0, or one without a unit, is treated as unknown and gets no row.
        const bool period = service.billingPeriod && *service.billingPeriod >= 1 &&
                            service.billingUnit && !service.billingUnit->empty();
        if (period) {
            out.rows.push_back({texts.string("plan_period"),
                                periodLabel(*service.billingPeriod, *service.billingUnit), false});
        }
        // The date row is spaced only when the period row stands above it; without one it is the
        // first row.
        out.rows.push_back(
            {texts.string(service.storeWillNotRenew() ? "footer_plan_until" : "plan_renews"),
             data::shortDate(service.expiresAt), period});
        return out;
    }
    out.rows.push_back({texts.string("plan_price"), texts.string("plan_free_price"), false});
    // The traffic row and the expiry below it need a known traffic limit; without a plan or a
    // limit the free card has the price row alone.
    if (plan && plan->trafficLimitMb) {
        out.rows.push_back(
            {texts.string("plan_traffic"),
             data::TrafficText::quota(*plan->trafficLimitMb, plan->trafficReset == "once", texts),
             true});
        if (plan->freeExpiresAt) {
            out.rows.push_back(
                {texts.string("footer_plan_until"), data::shortDate(plan->freeExpiresAt), true});
        }
    }
    return out;
}

// Chooses a single section, the first that applies: a store that renews the service wins over a
// pending upgrade, and that wins over the offered upgrades.
StoreSection storeSectionOf(const data::Service& service, bool offline) {
    if (const auto store = data::storeKindFromRenewalSource(service.renewalSource)) {
        // There is no default, so a store kind added later would fall through to the upgrade
        // checks until it gets a case here.
        switch (*store) {
            case data::StoreKind::appStore:
                return StoreSection::AppStore;
            case data::StoreKind::googlePlay:
                return StoreSection::GooglePlay;
            case data::StoreKind::other:
                return StoreSection::OtherStore;
        }
    }
    if (service.pendingUpgrade) return StoreSection::PendingUpgrade;
    // Offline matters only to this section; the store sections and a pending upgrade are shown
    // either way.
    if (!offline && service.upgradeTargets && !service.upgradeTargets->empty())
        return StoreSection::UpgradeTargets;
    return StoreSection::None;
}

// The link needs a service that is not already cancelled, is explicitly cancellable, has an end
// date and is not renewed by a store. A missing cancellable flag counts as no.
bool showsCancelLink(const data::Service& service) {
    return !service.cancellation && service.cancellable.value_or(false) && service.expiresAt &&
           !data::storeKindFromRenewalSource(service.renewalSource);
}

AppStoreCardText appStoreCardText(const data::Service& service,
                                  const data::LocalizationProvider& texts) {
    AppStoreCardText out;
    // Without an App Store record the renewal counts as on, which gives the plain note and no pay
    // title.
    out.renewalOff = service.appStore && service.appStore->autoRenew == false;
    if (!out.renewalOff) {
        // A pay title appears only when renewal is off and an invoice is waiting, so a renewing
        // subscription is not offered a second way to pay.
        out.note = texts.string("plan_appstore_note_mac");
    } else if (const auto& invoice = service.pendingInvoice) {
        out.note = texts.string("plan_appstore_renewal_off_mac_short");
        out.payTitle = AccountTexts::payTitle(invoice->amount, invoice->currency,
                                              invoice->creditApplied, texts);
    } else {
        out.note = texts.string("plan_appstore_renewal_off_mac");
    }
    return out;
}

// Tests the record's flags from the most urgent down: on hold, then grace period, then renewal. A
// record that is both on hold and in grace therefore reads as on hold.
GooglePlayCardText googlePlayCardText(const data::Service& service,
                                      const data::LocalizationProvider& texts) {
    GooglePlayCardText out;
    const auto& record = service.googlePlay;
    // The store's own expiry goes first; the service's date fills in when the record is missing or
    // has none.
    const std::string date =
        data::shortDate(record && record->expiresAt ? record->expiresAt : service.expiresAt);
    if (record) out.productId = record->productId;
    const auto renews = [&] { out.text = subsFormat(texts, "gp_status_renews", {date}); };
    if (!record) {
        renews();
    } else if (record->onHold.value_or(false)) {
        // This assignment replaces the whole value, including the product id set above, so the id
        // is passed again; openStorePage() needs it.
        out = {true,
               texts.string("gp_status_on_hold"),
               "exclamationmark.circle",
               "error",
               {},
               record->productId};
    } else if (record->gracePeriod.value_or(false)) {
        out = {true,
               texts.string("gp_status_grace"),
               "exclamationmark.triangle",
               "warning",
               {},
               record->productId};
    } else if (record->autoRenew.value_or(true)) {
        // A missing renewal flag counts as renewing, as a missing record does.
        renews();
    } else if (const auto& invoice = service.pendingInvoice) {
        out.text = subsFormat(texts, "gp_status_off", {date});
        out.payTitle =
            subsFormat(texts, "btn_pay_amount", {data::money(invoice->amount, invoice->currency)});
    } else {
        out.text = subsFormat(texts, "gp_status_off", {date}) + " " + texts.string("gp_renew_here");
    }
    return out;
}

PendingUpgradeCardText pendingUpgradeCardText(const data::Service& service,
                                              const data::PendingUpgrade& upgrade,
                                              const data::LocalizationProvider& texts) {
    PendingUpgradeCardText out;
    // An amount counts only above 0.009: nothing to pay is no payment.
    const bool payable = upgrade.amount && *upgrade.amount > 0.009 && upgrade.currency;
    // An amount of 0.00 gives the dash and 0.01 is shown as money. A missing currency also gives
    // the dash, since the amount cannot be written without it.
    const std::string amount =
        payable ? data::money(*upgrade.amount, *upgrade.currency) : std::string(subsDash);
    out.text = subsFormat(texts, "pending_upgrade_text",
                          {upgrade.targetProductName.value_or(subsDash), amount});
    // Paying needs an invoice as well as an amount: without the invoice the text still names the
    // sum, but there is no pay title.
    if (upgrade.invoiceId && payable) {
        out.payTitle = AccountTexts::payTitle(*upgrade.amount, *upgrade.currency,
                                              upgrade.creditApplied, texts);
    }
    // A filled confirm tells cancelUpgrade() to ask first. The dereference relies on
    // carriesBonus() being false when there is no credit.
    if (carriesBonus(upgrade.creditApplied)) {
        out.confirm =
            BonusCancel{service.id, *upgrade.creditApplied, upgrade.currency.value_or("")};
    }
    return out;
}

// With a device limit the count is the title and the tier name the subtitle; without one the
// product name moves up and the subtitle stays empty.
UnpaidPlanText unpaidPlanText(const data::Service& service,
                              const data::LocalizationProvider& texts) {
    UnpaidPlanText out;
    if (service.deviceLimit) {
        out.title = texts.plural("devices_count", *service.deviceLimit);
        out.subtitle = data::tariffTierName(service.names, service.deviceLimit,
                                            service.productName.value_or(""), texts);
    } else {
        out.title = service.productName.value_or(subsDash);
    }
    out.status = service.status;
    // Without an invoice the amount, the due date and the pay title stay empty; an invoice without
    // a due date leaves only the date empty.
    if (const auto& invoice = service.pendingInvoice) {
        const std::string amount = data::money(invoice->amount, invoice->currency);
        out.invoiceAmount = amount;
        if (invoice->dueAt) out.dueDate = data::shortDate(invoice->dueAt);
        out.payTitle = subsFormat(texts, "btn_pay_amount", {amount});
    }
    return out;
}

// ---- the model ---------------------------------------------------------------------------

SubscriptionScreenModel::SubscriptionScreenModel(
    AppServices& services, AppState& app,
    std::function<std::string(std::int64_t, const std::string&)> periodLabel,
    std::function<void(const QUrl&)> openUrl, QObject* parent)
    : QObject(parent),
      services_(services),
      texts_(services.localization),
      app_(&app),
      periodLabel_(std::move(periodLabel)),
      openUrl_(std::move(openUrl)) {
    connect(&app.account, &AccountStore::changed, this, &SubscriptionScreenModel::update);
    // The card texts are looked up when a getter runs, so a language change needs only the
    // changed() that update() emits.
    connect(&services.localization, &data::Localization::codeChanged, this,
            &SubscriptionScreenModel::update);
    // Makes the first choice from what the account already holds; the request itself waits for
    // appear().
    update();
}

// Emits even when the choice is the same, because the service's details or the language may have
// changed under it. Once the application state is gone, the last choice is kept.
void SubscriptionScreenModel::update() {
    if (!app_) return;
    choice_ = chooseSubscriptionView(app_->account.services(), loaded_, loadFailed_);
    emit changed();
}

QString SubscriptionScreenModel::serviceId() const {
    return choice_.service ? subsQ(choice_.service->id) : QString();
}

QVariantMap SubscriptionScreenModel::card() const {
    if (!choice_.service || !app_) return {};
    const auto& subscription = app_->account.subscriptionData();
    const auto text = planCardText(
        *choice_.service, subscription ? subscription->plan : std::nullopt, texts_, periodLabel_);
    QVariantList rows;
    for (const auto& row : text.rows) {
        rows.append(QVariantMap{{QStringLiteral("label"), subsQ(row.label)},
                                {QStringLiteral("value"), subsQ(row.value)},
                                {QStringLiteral("spaced"), row.spaced}});
    }
    return {{QStringLiteral("subtitle"), subsQ(text.subtitle)},
            {QStringLiteral("title"), subsQ(text.title)},
            {QStringLiteral("status"), subsQ(text.status)},
            {QStringLiteral("onHold"), text.onHold},
            {QStringLiteral("onHoldText"), subsQ(texts_.string("gp_badge_on_hold"))},
            {QStringLiteral("rows"), rows}};
}

bool SubscriptionScreenModel::cancellationScheduled() const {
    return choice_.service && choice_.service->cancellation.has_value();
}

SubscriptionScreenModel::Section SubscriptionScreenModel::storeSection() const {
    if (!choice_.service || !app_) return Section::None;
    // The two enums are converted by number, so their enumerators must keep the same order and
    // values.
    return Section(int(storeSectionOf(*choice_.service, app_->account.offline())));
}

bool SubscriptionScreenModel::cancelLink() const {
    return choice_.service && showsCancelLink(*choice_.service);
}

QVariantMap SubscriptionScreenModel::appStoreCard() const {
    if (!choice_.service) return {};
    const auto text = appStoreCardText(*choice_.service, texts_);
    return {{QStringLiteral("renewalOff"), text.renewalOff},
            {QStringLiteral("note"), subsQ(text.note)},
            {QStringLiteral("payTitle"), subsQ(text.payTitle)}};
}

QVariantMap SubscriptionScreenModel::googlePlayCard() const {
    if (!choice_.service) return {};
    const auto text = googlePlayCardText(*choice_.service, texts_);
    return {{QStringLiteral("statusLine"), text.statusLine},
            {QStringLiteral("text"), subsQ(text.text)},
            {QStringLiteral("symbol"), subsQ(text.symbol)},
            {QStringLiteral("tone"), subsQ(text.tone)},
            {QStringLiteral("payTitle"), subsQ(text.payTitle)}};
}

QVariantMap SubscriptionScreenModel::pendingUpgrade() const {
    if (!choice_.service || !choice_.service->pendingUpgrade) return {};
    const auto text =
        pendingUpgradeCardText(*choice_.service, *choice_.service->pendingUpgrade, texts_);
    return {{QStringLiteral("text"), subsQ(text.text)},
            {QStringLiteral("payTitle"), subsQ(text.payTitle)}};
}

QVariantMap SubscriptionScreenModel::unpaid() const {
    if (!choice_.service) return {};
    const auto text = unpaidPlanText(*choice_.service, texts_);
    return {{QStringLiteral("title"), subsQ(text.title)},
            {QStringLiteral("subtitle"), subsQ(text.subtitle)},
            {QStringLiteral("status"), subsQ(text.status)},
            {QStringLiteral("invoiceAmount"), subsQ(text.invoiceAmount)},
            {QStringLiteral("dueDate"), subsQ(text.dueDate)},
            {QStringLiteral("payTitle"), subsQ(text.payTitle)}};
}

QVariantMap SubscriptionScreenModel::cancelConfirm() const {
    if (!cancelConfirm_) return {};
    const auto alert = cancelAlert(*cancelConfirm_, texts_);
    return {{QStringLiteral("title"), subsQ(alert.title)},
            {QStringLiteral("message"), subsQ(alert.message)},
            {QStringLiteral("confirm"), subsQ(alert.confirmTitle)},
            {QStringLiteral("keep"), subsQ(alert.keepTitle)}};
}

// Loads once in the model's life: showing the screen again does not repeat the request, and after
// a failure retry() is the way to load.
void SubscriptionScreenModel::appear() {
    if (appeared_) return;
    appeared_ = true;
    services_.detach(load());
}

void SubscriptionScreenModel::retry() {
    if (!loadFailed_) return;
    // Both flags are cleared before update(), so with no services the view goes back to the
    // skeleton while the new request runs.
    loadFailed_ = false;
    loaded_ = false;
    update();
    services_.detach(load());
}

// Asks for the services only when the account has none; otherwise it just marks the screen loaded.
QCoro::Task<> SubscriptionScreenModel::load() {
    QPointer<SubscriptionScreenModel> self(this);
    QPointer<AppState> app = app_;
    if (!app) co_return;
    bool failed = false;
    if (app->account.services().empty()) {
        const bool answered = co_await app->account.refreshServices();
        if (!app) co_return;
        // A failed request counts as a failure only if the list is still empty: services may have
        // arrived another way during the wait.
        failed = !answered && app->account.services().empty();
    }
    // The model may have been destroyed during the wait, so its members are touched only after
    // this check.
    if (!self) co_return;
    loaded_ = true;
    loadFailed_ = failed;
    update();
}

void SubscriptionScreenModel::refresh() {
    if (refreshing_ || !app_) return;
    refreshing_ = true;
    emit changed();
    // Read before the first wait, so the products are loaded for the view that was on screen when
    // the refresh was asked for.
    const bool paywall = choice_.shows == SubscriptionShows::Paywall;
    // The coroutine lambda captures nothing and takes its pointers as parameters: parameters are
    // copied into the coroutine's frame, while captures would die with the temporary lambda at the
    // end of this statement.
    services_.detach([](QPointer<SubscriptionScreenModel> self, QPointer<AppState> app,
                        bool products) -> QCoro::Task<> {
        if (products && app) co_await app->account.loadProducts();
        if (app) co_await app->refresh.refreshAllInteractive();
        if (!self) co_return;
        self->refreshing_ = false;
        emit self->changed();
    }(this, app_, paywall));
}

void SubscriptionScreenModel::payInvoice() {
    if (!app_ || !choice_.service || !choice_.service->pendingInvoice) return;
    const auto& invoice = *choice_.service->pendingInvoice;
    billing::BillingFlow::of(services_, *app_)
        .openPayment(invoice.invoiceId, invoice.amount, invoice.currency);
}

void SubscriptionScreenModel::payUpgrade() {
    if (!app_ || !choice_.service || !choice_.service->pendingUpgrade) return;
    const auto& upgrade = *choice_.service->pendingUpgrade;
    // The same conditions as for the pay title in pendingUpgradeCardText(), including the 0.009
    // limit; keep the two in step so that a shown button has something to open.
    if (!upgrade.invoiceId || !upgrade.amount || *upgrade.amount <= 0.009 || !upgrade.currency)
        return;
    billing::BillingFlow::of(services_, *app_)
        .openPayment(*upgrade.invoiceId, *upgrade.amount, *upgrade.currency);
}

void SubscriptionScreenModel::openStorePage() {
    if (!choice_.service) return;
    std::string page;
    // Passing false for offline changes nothing here: it only affects the upgrade targets, which
    // land in the default branch and open no page, as does any other store.
    switch (storeSectionOf(*choice_.service, false)) {
        case StoreSection::AppStore:
            services_.log.write("billing: opening App Store subscriptions");
            page = billing::AppStoreSubscriptions::url();
            break;
        case StoreSection::GooglePlay:
            services_.log.write("billing: opening Google Play subscriptions");
            page = billing::GooglePlaySubscriptions::url(
                googlePlayCardText(*choice_.service, texts_).productId);
            break;
        default:
            return;
    }
    if (openUrl_) openUrl_(QUrl(QString::fromStdString(page)));
}

// Cancelling takes one step or two. When the upgrade carries a bonus, this only stores the
// question and sends nothing; confirmCancelUpgrade() or keepUpgrade() then answers it. Without a
// bonus the request starts at once.
void SubscriptionScreenModel::cancelUpgrade() {
    if (cancellingUpgrade_ || !choice_.service || !choice_.service->pendingUpgrade) return;
    const auto text =
        pendingUpgradeCardText(*choice_.service, *choice_.service->pendingUpgrade, texts_);
    if (text.confirm) {
        cancelConfirm_ = text.confirm;
        emit changed();
        return;
    }
    services_.detach(cancelPendingUpgrade());
}

void SubscriptionScreenModel::confirmCancelUpgrade() {
    if (!cancelConfirm_) return;
    // Clears the question before the request starts, so the dialog closes at once and a second
    // confirmation finds nothing to do.
    cancelConfirm_.reset();
    emit changed();
    services_.detach(cancelPendingUpgrade());
}

void SubscriptionScreenModel::keepUpgrade() {
    if (!cancelConfirm_) return;
    cancelConfirm_.reset();
    emit changed();
}

void SubscriptionScreenModel::setCancelling(bool value) {
    // Silent when nothing changes, so views are told only when the busy state really turns.
    if (cancellingUpgrade_ == value) return;
    cancellingUpgrade_ = value;
    emit changed();
}

QCoro::Task<> SubscriptionScreenModel::cancelPendingUpgrade() {
    // Busy before the first wait: a second press while the token is renewed finds it set.
    if (cancellingUpgrade_ || !choice_.service || !app_) co_return;
    setCancelling(true);
    QPointer<SubscriptionScreenModel> self(this);
    QPointer<AppState> app = app_;
    // Lowers the busy flag on every way out of the coroutine, including the early returns below.
    // It holds a guarded pointer because the model may be gone by then.
    struct Lowered {
        QPointer<SubscriptionScreenModel> model;
        ~Lowered() {
            if (model) model->setCancelling(false);
        }
    } lowered{self};

    // Taken before the first wait: afterwards the model may be destroyed, and its members must not
    // be read through this.
    auto& services = services_;
    const auto& texts = texts_;
    // A copy, because update() can replace choice_ during a wait.
    const std::string serviceId = choice_.service->id;
    // Remembers which session the request belongs to. After each later wait it is compared again,
    // so an answer for a session that is no longer current is dropped without a toast.
    const auto generation = app->session.generation();
    const auto token = co_await app->session.validAccessToken();
    if (!app || !token || !app->session.currentInMain(generation)) co_return;
    const auto reply = co_await services.operations.cancelPendingUpgrade(
        token.value(), app->session.site().id, serviceId);
    if (!app || !app->session.currentInMain(generation)) co_return;

    if (reply) {
        const auto& answer = reply.value();
        // What the reply brought is applied first, then the services are fetched again, so the
        // success toast appears after that fetch has finished.
        app->account.applyRefresh(answer.refresh);
        co_await app->account.refreshServices();
        if (!app || !app->session.currentInMain(generation)) co_return;
        // The bonus message needs both a returned credit that counts and its currency; otherwise
        // the plain cancelled toast is shown. Toasts go through the application state, so the
        // result is reported even if the screen's model is gone.
        const bool bonus = carriesBonus(answer.creditReturned) && answer.currency;
        app->root.showToast(
            ToastMessage::Kind::Success,
            bonus ? subsQ(subsFormat(texts, "invoice_cancelled_bonus_back",
                                     {data::money(*answer.creditReturned, *answer.currency)}))
                  : qText(texts, "toast_upgrade_cancelled"));
        co_return;
    }
    // Neither a value nor a failure: there is no error code to read, so the general message is
    // shown before error() is touched.
    if (!reply.failed()) {
        app->root.showToast(ToastMessage::Kind::Error, qText(texts, "err_unknown"));
        co_return;
    }
    const auto& code = reply.error().code;
    // A code that stands for a store gets the billing flow's store notice in place of an error
    // toast.
    if (data::storeKindFromErrorCode(code)) {
        billing::BillingFlow::of(services, *app).showStoreNotice(code);
        co_return;
    }
    app->root.showToast(ToastMessage::Kind::Error, errorMessage(texts, code));
}

}  // namespace nimbra::app
