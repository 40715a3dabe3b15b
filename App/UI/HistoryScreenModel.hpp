#pragma once

#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/Purchase.hpp"

namespace nimbra::billing {
class BillingFlow;
}

namespace nimbra::app {

class AppServices;
class AppState;

struct HistoryRow {
    std::string invoiceId;
    std::string title;
    // Only an invoice that is exactly "paid" has its title in the text colour.
    bool paid = false;
    // The amount and the date.
    std::string detail;
    // The backend's word, which the badge reads.
    std::string status;
    // Only an invoice that is exactly "pending" can be paid from here.
    bool payable = false;
    std::string payTitle;
    double payAmount = 0;
    std::string currency;
    bool operator==(const HistoryRow&) const = default;
};

// What the payments screen shows, worked out from the account's invoices.
struct HistoryView {
    enum class Content { Skeleton, Empty, List };
    Content content = Content::Skeleton;
    std::vector<HistoryRow> rows;

    // `loading`: the screen's first load has not ended yet. Invoices already held show at once.
    static HistoryView of(const std::vector<data::Purchase>& purchases, bool loading,
                          const data::LocalizationProvider& texts);
    // The first item's description, else the amount.
    static std::string titleOf(const data::Purchase& purchase);
    // What is left to pay: the remainder once the balance covered part of it, else the total.
    static double payableAmount(const data::Purchase& purchase);
    bool operator==(const HistoryView&) const = default;
};

// The payments screen's model, made for each showing. Paying hands the invoice to the billing
// flow; the refresh is the account's. Main thread only.
class HistoryScreenModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsSkeleton READ showsSkeleton NOTIFY changed)
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY changed)
    // Each {invoiceId, title, paid, detail, status, payable, payTitle}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    HistoryScreenModel(AppServices& services, AppState& app, billing::BillingFlow& flow,
                       QObject* parent = nullptr);

    const HistoryView& view() const { return view_; }
    bool loading() const { return loading_; }

    bool showsSkeleton() const { return view_.content == HistoryView::Content::Skeleton; }
    bool showsEmpty() const { return view_.content == HistoryView::Content::Empty; }
    QVariantList rows() const;
    bool refreshing() const;

    // The screen came up: the invoices are loaded; the placeholder goes when that ends,
    // however it ended.
    Q_INVOKABLE void appear();
    // Opens the payment of a pending invoice for what is left to pay.
    Q_INVOKABLE void pay(const QString& invoiceId);
    // The pull-to-refresh: the whole account.
    Q_INVOKABLE void refresh();

signals:
    void changed();
    void refreshingChanged();

private:
    void update();

    AppServices& services_;
    const data::LocalizationProvider& texts_;
    QPointer<AppState> app_;
    QPointer<billing::BillingFlow> flow_;
    bool loading_ = true;
    HistoryView view_;
};

}  // namespace nimbra::app
