/*
 * Keeps a list of invoices ready for a payments screen and starts a payment from it. A pure
 * function turns the account's purchases into a view value; the model holds the last one and
 * announces a change only when a new one differs. Purchase and language signals lead to the same
 * update, and so does the end of the first load, which turns an empty list from placeholder into
 * empty state. A tap carries only an invoice id, which is looked up again in the account.
 */
#include "App/UI/HistoryScreenModel.hpp"

#include <QVariantMap>

#include "App/AppServices.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/State/AccountTexts.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"

namespace nimbra::app {

std::string HistoryView::titleOf(const data::Purchase& purchase) {
    if (!purchase.items.empty() && !purchase.items.front().description.empty()) {
        return purchase.items.front().description;
    }
    return data::money(purchase.total, purchase.currency);
}

double HistoryView::payableAmount(const data::Purchase& purchase) {
    // Credit of 0.009 or less counts as none. With a total of 10, a credit of 4 and 6 remaining
    // this gives 6; if the remainder is absent, the full 10.
    if (purchase.creditApplied && *purchase.creditApplied > 0.009) {
        return purchase.remaining.value_or(purchase.total);
    }
    return purchase.total;
}

HistoryView HistoryView::of(const std::vector<data::Purchase>& purchases, bool loading,
                            const data::LocalizationProvider& texts) {
    HistoryView out;
    if (purchases.empty()) {
        out.content = loading ? Content::Skeleton : Content::Empty;
        return out;
    }
    out.content = Content::List;
    for (const auto& purchase : purchases) {
        HistoryRow row;
        row.invoiceId = purchase.id;
        row.title = titleOf(purchase);
        row.paid = purchase.status == "paid";
        row.detail = data::money(purchase.total, purchase.currency) + " \u00b7 " +
                     data::shortDate(purchase.createdAt);
        row.status = purchase.status;
        // Any other status leaves the row with an empty pay title and an amount of 0.
        row.payable = purchase.status == "pending";
        row.currency = purchase.currency;
        if (row.payable) {
            row.payAmount = payableAmount(purchase);
            row.payTitle = AccountTexts::payTitle(row.payAmount, purchase.currency,
                                                  purchase.creditApplied, texts);
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

HistoryScreenModel::HistoryScreenModel(AppServices& services, AppState& app,
                                       billing::BillingFlow& flow, QObject* parent)
    : QObject(parent), services_(services), texts_(app.texts()), app_(&app), flow_(&flow) {
    connect(&app.account, &AccountStore::purchasesChanged, this, &HistoryScreenModel::update);
    connect(&services.localization, &data::Localization::codeChanged, this,
            &HistoryScreenModel::update);
    connect(&app.refresh, &AccountRefresh::refreshingChanged, this,
            &HistoryScreenModel::refreshingChanged);
    // Nobody can be connected to this object yet, so the first view is stored without a signal.
    // loading_ is still true, so an account without invoices starts as the placeholder.
    view_ = HistoryView::of(app.account.purchases(), loading_, texts_);
}

void HistoryScreenModel::update() {
    if (!app_) return;
    auto view = HistoryView::of(app_->account.purchases(), loading_, texts_);
    if (view == view_) return;
    view_ = std::move(view);
    emit changed();
}

QVariantList HistoryScreenModel::rows() const {
    QVariantList out;
    for (const auto& row : view_.rows) {
        // payAmount and currency stay out of the map: pay() works the amount out again from the
        // purchase.
        out.append(QVariantMap{
            {QStringLiteral("invoiceId"), QString::fromStdString(row.invoiceId)},
            {QStringLiteral("title"), QString::fromStdString(row.title)},
            {QStringLiteral("paid"), row.paid},
            {QStringLiteral("detail"), QString::fromStdString(row.detail)},
            {QStringLiteral("status"), QString::fromStdString(row.status)},
            {QStringLiteral("payable"), row.payable},
            {QStringLiteral("payTitle"), QString::fromStdString(row.payTitle)},
        });
    }
    return out;
}

bool HistoryScreenModel::refreshing() const {
    return app_ && app_->refresh.refreshing();
}

void HistoryScreenModel::appear() {
    // Tied to this showing: the load itself runs on, but a screen that went meanwhile is left
    // alone.
    services_.detach(
        [](QPointer<AppState> app, QPointer<HistoryScreenModel> self) -> QCoro::Task<> {
            // The pointers come in as parameters because those live in the coroutine's frame,
            // while captures would go with the lambda object.
            if (!app) co_return;
            co_await app->account.loadPurchases();
            if (!self) co_return;
            // The flag must fall before update(), or an account without invoices would keep its
            // placeholder.
            self->loading_ = false;
            self->update();
        }(app_, this));
}

void HistoryScreenModel::pay(const QString& invoiceId) {
    if (!app_ || !flow_) return;
    const std::string id = invoiceId.toStdString();
    for (const auto& purchase : app_->account.purchases()) {
        if (purchase.id != id) continue;
        // An invoice paid since the row was drawn is left alone, as is an id no longer in the
        // list.
        if (purchase.status != "pending") return;
        flow_->openPayment(purchase.id, HistoryView::payableAmount(purchase), purchase.currency);
        return;
    }
}

void HistoryScreenModel::refresh() {
    if (app_) app_->refresh.startRefreshAllInteractive();
}

}  // namespace nimbra::app
