#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/Service.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "App/UI/HomeBannerModel.hpp"

namespace nimbra::app {

class AppServices;
class AppState;

// What the subscription screen shows: exactly one of these.
enum class SubscriptionShows { Skeleton, Active, Unpaid, Paywall, LoadFailed };

struct SubscriptionChoice {
    SubscriptionShows shows = SubscriptionShows::Skeleton;
    // The service shown by the active and the unpaid plan.
    std::optional<data::Service> service;
    bool operator==(const SubscriptionChoice&) const = default;
};

// The first "active" service anywhere in the list wins, then the first "pending" or
// "suspended" one. With none, a list that holds anything, or a first load that has ended,
// offers the catalogue; but a first load that failed with nothing held or cached asks to try
// again instead, so that a paying user is never offered a purchase because a request failed.
SubscriptionChoice chooseSubscriptionView(const std::vector<data::Service>& services, bool loaded,
                                          bool loadFailed);

struct PlanInfoRow {
    std::string label;
    std::string value;
    // Set apart from the row above.
    bool spaced = false;
    bool operator==(const PlanInfoRow&) const = default;
};

// The active plan's card.
struct PlanCardText {
    std::string subtitle;
    std::string title;
    // The badge: the service's status, or the store's on-hold badge in its place.
    std::string status;
    bool onHold = false;
    std::vector<PlanInfoRow> rows;
    bool operator==(const PlanCardText&) const = default;
};
// `periodLabel` writes a billing period ("3 months") from its count and unit.
PlanCardText planCardText(
    const data::Service& service, const std::optional<data::PlanInfo>& plan,
    const data::LocalizationProvider& texts,
    const std::function<std::string(std::int64_t, const std::string&)>& periodLabel);

// What the active plan shows below its card.
enum class StoreSection { None, AppStore, GooglePlay, OtherStore, PendingUpgrade, UpgradeTargets };
StoreSection storeSectionOf(const data::Service& service, bool offline);

// Only a plan the account site bills, that can be cancelled, has an end and has no
// cancellation scheduled links to the cancellation screen.
bool showsCancelLink(const data::Service& service);

struct AppStoreCardText {
    bool renewalOff = false;
    std::string note;
    // Empty: no pay button.
    std::string payTitle;
    bool operator==(const AppStoreCardText&) const = default;
};
AppStoreCardText appStoreCardText(const data::Service& service,
                                  const data::LocalizationProvider& texts);

struct GooglePlayCardText {
    // A coloured status line with a symbol ("error" or "warning"); otherwise a note.
    bool statusLine = false;
    std::string text;
    std::string symbol;
    std::string tone;
    std::string payTitle;
    // The product the store's page opens at; none without one.
    std::optional<std::string> productId;
    bool operator==(const GooglePlayCardText&) const = default;
};
GooglePlayCardText googlePlayCardText(const data::Service& service,
                                      const data::LocalizationProvider& texts);

struct PendingUpgradeCardText {
    std::string text;
    // Empty: the invoice cannot be paid from here (no id, amount or currency).
    std::string payTitle;
    // A cancellation that gives bonus credit back asks first.
    std::optional<BonusCancel> confirm;
    bool operator==(const PendingUpgradeCardText&) const = default;
};
PendingUpgradeCardText pendingUpgradeCardText(const data::Service& service,
                                              const data::PendingUpgrade& upgrade,
                                              const data::LocalizationProvider& texts);

struct UnpaidPlanText {
    std::string title;
    std::string subtitle;
    std::string status;
    // Empty without a pending invoice; then no pay button either.
    std::string invoiceAmount;
    std::string dueDate;
    std::string payTitle;
    bool operator==(const UnpaidPlanText&) const = default;
};
UnpaidPlanText unpaidPlanText(const data::Service& service,
                              const data::LocalizationProvider& texts);

// The subscription screen's model: which view shows, everything the active and the unpaid plan
// show, their pay and store actions and the cancellation of a pending upgrade. Made per showing;
// follows the published account data live. Main thread only.
class SubscriptionScreenModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Shows shows READ shows NOTIFY changed)
    Q_PROPERTY(QString serviceId READ serviceId NOTIFY changed)
    // {subtitle, title, status, onHold, rows: [{label, value, spaced}]}
    Q_PROPERTY(QVariantMap card READ card NOTIFY changed)
    Q_PROPERTY(bool cancellationScheduled READ cancellationScheduled NOTIFY changed)
    Q_PROPERTY(Section storeSection READ storeSection NOTIFY changed)
    Q_PROPERTY(bool showsCancelLink READ cancelLink NOTIFY changed)
    // {renewalOff, note, payTitle}
    Q_PROPERTY(QVariantMap appStoreCard READ appStoreCard NOTIFY changed)
    // {statusLine, text, symbol, tone, payTitle}
    Q_PROPERTY(QVariantMap googlePlayCard READ googlePlayCard NOTIFY changed)
    // {text, payTitle}
    Q_PROPERTY(QVariantMap pendingUpgrade READ pendingUpgrade NOTIFY changed)
    // {title, subtitle, status, invoiceAmount, dueDate, payTitle}
    Q_PROPERTY(QVariantMap unpaid READ unpaid NOTIFY changed)
    Q_PROPERTY(bool cancellingUpgrade READ cancellingUpgrade NOTIFY changed)
    // The bonus confirmation of the upgrade's cancellation: {title, message, confirm, keep};
    // empty while none is asked.
    Q_PROPERTY(QVariantMap cancelConfirm READ cancelConfirm NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)

public:
    enum class Shows { Skeleton, Active, Unpaid, Paywall, LoadFailed };
    Q_ENUM(Shows)
    enum class Section { None, AppStore, GooglePlay, OtherStore, PendingUpgrade, UpgradeTargets };
    Q_ENUM(Section)

    // `periodLabel` as for planCardText(); `openUrl` hands a store's page to the desktop.
    SubscriptionScreenModel(
        AppServices& services, AppState& app,
        std::function<std::string(std::int64_t, const std::string&)> periodLabel,
        std::function<void(const QUrl&)> openUrl, QObject* parent = nullptr);

    const SubscriptionChoice& choice() const { return choice_; }
    Shows shows() const { return Shows(int(choice_.shows)); }
    QString serviceId() const;
    QVariantMap card() const;
    bool cancellationScheduled() const;
    Section storeSection() const;
    bool cancelLink() const;
    QVariantMap appStoreCard() const;
    QVariantMap googlePlayCard() const;
    QVariantMap pendingUpgrade() const;
    QVariantMap unpaid() const;
    bool cancellingUpgrade() const { return cancellingUpgrade_; }
    QVariantMap cancelConfirm() const;
    bool refreshing() const { return refreshing_; }

    // The screen came up: with no services held they are loaded, once.
    Q_INVOKABLE void appear();
    // After a failed first load: the load again, under the skeleton.
    Q_INVOKABLE void retry();
    // The user's refresh of the plan views; the paywall loads the catalogue first.
    Q_INVOKABLE void refresh();
    // Pays the shown service's pending invoice, or its pending upgrade's.
    Q_INVOKABLE void payInvoice();
    Q_INVOKABLE void payUpgrade();
    // The store's subscription page, after its log line.
    Q_INVOKABLE void openStorePage();
    // The pending upgrade's cancel button: asks first when bonus credit comes back, else
    // cancels. A press while a cancellation runs does nothing.
    Q_INVOKABLE void cancelUpgrade();
    Q_INVOKABLE void confirmCancelUpgrade();
    Q_INVOKABLE void keepUpgrade();

    // The cancellation itself; returns when it has been handled (also after this model went).
    QCoro::Task<> cancelPendingUpgrade();

signals:
    void changed();

private:
    void update();
    QCoro::Task<> load();
    void setCancelling(bool value);

    AppServices& services_;
    const data::LocalizationProvider& texts_;
    QPointer<AppState> app_;
    std::function<std::string(std::int64_t, const std::string&)> periodLabel_;
    std::function<void(const QUrl&)> openUrl_;
    bool appeared_ = false;
    bool loaded_ = false;
    bool loadFailed_ = false;
    bool cancellingUpgrade_ = false;
    bool refreshing_ = false;
    std::optional<BonusCancel> cancelConfirm_;
    SubscriptionChoice choice_;
};

}  // namespace nimbra::app
