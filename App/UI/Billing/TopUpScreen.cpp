/*
 * Keeps the top-up screen in step with the account and the billing flow. inputs() gathers the
 * user's two choices and the published state, TopUpView::of() turns them into everything shown,
 * and refresh() stores the result and signals only when it differs. Signals from other objects and
 * the user's edits all go through refresh(), so the view is never patched piece by piece. submit()
 * works out a view of its own before handing the top-up to the flow.
 */
#include "App/UI/Billing/TopUpScreen.hpp"

#include <charconv>

#include <QVariantMap>

#include "App/AppServices.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/PurchaseRules.hpp"
#include "App/UI/Billing/TopupAmount.hpp"

namespace nimbra::billing {

// to_chars ignores the locale and writes the shortest form that reads back the same, so 300 gives
// "300" and not "300.000000". This matters because the label is also written into the amount
// field.
std::string topUpPresetLabel(double amount) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, amount);
    if (error != std::errc()) return {};
    return std::string(text, end);
}

// The interface hands back titles, not ids. Of two methods with the same title the first wins; an
// empty id makes TopUpView::of take the first method.
std::string topUpMethodIdForTitle(const std::vector<data::PaymentMethod>& methods,
                                  const std::string& title) {
    for (const auto& method : methods) {
        if (method.title() == title) return method.id;
    }
    return {};
}

TopUpView TopUpView::of(const TopUpInputs& in, const data::LocalizationProvider& texts) {
    TopUpView out;
    out.amount = TopupAmount::parse(in.amountText);
    for (const auto& method : in.methods) {
        if (method.id == in.methodId) {
            out.method = method;
            break;
        }
    }
    // A picked id that the list no longer holds, as after a change of site, falls back here to the
    // first method.
    if (!out.method && !in.methods.empty()) out.method = in.methods.front();

    for (const auto& balance : in.balances) {
        // empty() is read before the entry is added, so it is true for the first balance only.
        out.balances.push_back(
            {data::money(balance.amount, balance.currency), out.balances.empty()});
    }
    // With no balance the screen still shows one line, zero in the billing currency.
    if (out.balances.empty()) out.balances.push_back({data::money(0, in.currency), true});

    for (const double preset : SiteBilling::topupPresets(in.currency)) {
        // An absent amount equals no preset, so nothing is selected while the field is invalid.
        out.presets.push_back({preset, topUpPresetLabel(preset), out.amount == preset});
    }

    out.showsMethods = in.methods.size() >= 2;
    for (const auto& method : in.methods) out.methodTitles.push_back(method.title());
    if (out.method) out.methodSelection = out.method->title();
    // An empty list alone is not enough, since it is also empty before the answer arrives.
    out.unavailable = in.methodsKnown && in.methods.empty();

    const bool ready = out.amount && out.method;
    constexpr std::string_view buttonKey = "topup_button";
    out.buttonText = data::formatLocalized(
        texts.string(buttonKey), texts.fallbackString(buttonKey),
        {out.amount ? data::money(*out.amount, in.currency) : std::string("\u2014")});
    out.showsProgress = in.busy;
    out.buttonEnabled = ready && !in.busy;
    // Being busy disables the button but leaves it undimmed, so `ready` is kept apart from `busy`.
    out.buttonOpacity = ready ? 1.0 : 0.6;
    return out;
}

TopUpScreenModel::TopUpScreenModel(app::AppServices& services, app::AppState& app,
                                   BillingFlow& flow, QObject* parent)
    : QObject(parent),
      services_(services),
      texts_(services.localization),
      app_(&app),
      flow_(&flow) {
    connect(&flow, &BillingFlow::changed, this, &TopUpScreenModel::refresh);
    connect(&app.account, &app::AccountStore::balancesChanged, this, &TopUpScreenModel::refresh);
    connect(&app.session, &app::Session::siteChanged, this, &TopUpScreenModel::refresh);
    connect(&services.localization, &data::Localization::codeChanged, this,
            &TopUpScreenModel::refresh);
    // The first view is stored without a signal, and gives refresh() something to compare with.
    currency_ = flow.siteCurrency();
    view_ = TopUpView::of(inputs(), texts_);
}

TopUpInputs TopUpScreenModel::inputs() const {
    TopUpInputs in;
    in.amountText = amountText_;
    in.methodId = methodId_;
    // With the app or the flow gone only the user's own choices remain. The method list is then
    // empty, which keeps the button disabled.
    if (!app_ || !flow_) return in;
    in.balances = app_->account.balances();
    in.currency = flow_->siteCurrency();
    in.methods = flow_->topupMethods();
    const auto& answer = flow_->siteMethodsAnswer();
    // An answer that belongs to the site used before does not count as known.
    in.methodsKnown = answer && answer->site == app_->session.site().id;
    in.busy = flow_->busy();
    return in;
}

void TopUpScreenModel::refresh() {
    auto in = inputs();
    auto view = TopUpView::of(in, texts_);
    // The currency is compared separately because TopUpView has no field for it.
    if (view == view_ && in.currency == currency_) return;
    view_ = std::move(view);
    currency_ = std::move(in.currency);
    emit changed();
}

void TopUpScreenModel::setAmountText(const QString& text) {
    const std::string value = text.toStdString();
    // Ends the round trip when a bound field writes back the text it was just given.
    if (value == amountText_) return;
    amountText_ = value;
    refresh();
    // The field's own text changed even when nothing derived from it did.
    emit changed();
}

QVariantList TopUpScreenModel::balances() const {
    QVariantList out;
    for (const auto& balance : view_.balances) {
        out.append(QVariantMap{{QStringLiteral("text"), QString::fromStdString(balance.text)},
                               {QStringLiteral("prominent"), balance.prominent}});
    }
    return out;
}

QVariantList TopUpScreenModel::presets() const {
    QVariantList out;
    for (const auto& preset : view_.presets) {
        out.append(QVariantMap{{QStringLiteral("label"), QString::fromStdString(preset.label)},
                               {QStringLiteral("selected"), preset.selected}});
    }
    return out;
}

QStringList TopUpScreenModel::methodTitles() const {
    QStringList out;
    for (const auto& title : view_.methodTitles) out.append(QString::fromStdString(title));
    return out;
}

void TopUpScreenModel::appear() {
    // The lambda captures nothing and takes both pointers as parameters, because parameters are
    // copied into the coroutine's frame while captures would go with the lambda. The flow is
    // tested after the balance has loaded, as it may be gone by then.
    services_.detach([](QPointer<app::AppState> app, QPointer<BillingFlow> flow) -> QCoro::Task<> {
        if (!app) co_return;
        co_await app->account.refreshBalance();
        if (!flow) co_return;
        co_await flow->refreshSiteMethods();
    }(app_, flow_));
}

void TopUpScreenModel::pickPreset(int index) {
    if (index < 0 || index >= int(view_.presets.size())) return;
    // The label goes through the field as if typed, so the amount has the parser as its one
    // source.
    setAmountText(QString::fromStdString(view_.presets[std::size_t(index)].label));
}

void TopUpScreenModel::pickMethod(const QString& title) {
    if (!flow_) return;
    methodId_ = topUpMethodIdForTitle(flow_->topupMethods(), title.toStdString());
    refresh();
}

void TopUpScreenModel::submit() {
    if (!flow_) return;
    // Read afresh: a second press finds the flow busy with the first.
    const auto view = TopUpView::of(inputs(), texts_);
    // An enabled button already implies both values; testing them again guards the dereferences
    // below.
    if (!view.buttonEnabled || !view.amount || !view.method) return;
    // Amount and method are copied now, so a later edit of the field does not change the top-up
    // under way.
    services_.detach(
        [](QPointer<BillingFlow> flow, double amount, data::PaymentMethod method) -> QCoro::Task<> {
            if (!flow) co_return;
            co_await flow->submitTopup(amount, flow->siteCurrency(), std::move(method));
        }(flow_, *view.amount, *view.method));
}

}  // namespace nimbra::billing
