#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "App/Data/ApiResult.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/Service.hpp"

namespace nimbra::app {
class AppServices;
class AppState;
}  // namespace nimbra::app

namespace nimbra::billing {

class BillingFlow;

namespace CancelPlan {
inline constexpr std::string_view endOfPeriod = "end_of_period";
inline constexpr std::string_view immediate = "immediate";
// The reasons offered, in their order.
inline constexpr std::array<std::string_view, 5> reasonKeys{
    "cancel_reason_price", "cancel_reason_unused", "cancel_reason_servers", "cancel_reason_quality",
    "cancel_reason_other"};

// The plan being cancelled: the first service that is exactly "active".
std::optional<data::Service> activeService(const std::vector<data::Service>& services);
// The ways it may end: the service's own list when it names one (an empty one allows none), else
// both; both without a service.
std::vector<std::string> allowedTypes(const std::optional<data::Service>& service);
// The reason sent: the chosen reason's text, then the comment as typed, joined by ". ".
std::string reasonText(const std::string& reasonKey, const std::string& comment,
                       const data::LocalizationProvider& texts);
// POST "/cancel-service" {"service_id", "type", "reason"}.
data::ApiRequest request(const std::string& token, const std::string& site,
                         const std::string& serviceId, const std::string& type,
                         const std::string& reason);
}  // namespace CancelPlan

struct CancelInputs {
    std::vector<data::Service> services = {};
    std::string when = std::string(CancelPlan::endOfPeriod);
    std::string reason = {};
    bool busy = false;
};

struct CancelReasonRow {
    std::string key;
    std::string text;
    bool chosen = false;
    bool operator==(const CancelReasonRow&) const = default;
};

// Everything the cancel screen shows, worked out in one place from its inputs.
struct CancelView {
    std::optional<data::Service> service;
    // The plan's devices, else its name, else "—".
    std::string summaryTitle;
    std::string summaryUntil;
    std::vector<std::string> allowedTypes;
    bool showsPeriod = false;
    bool showsNow = false;
    // Between the two rows whenever two or more types are allowed.
    bool showsDivider = false;
    std::string periodNote;
    // The chosen way, moved to the first allowed one when it is not allowed; left alone when
    // none is.
    std::string when;
    std::vector<CancelReasonRow> reasons;
    std::string confirmMessage;
    // Nothing can be cancelled while a cancellation runs, nor when the plan allows no way to end.
    bool cancelEnabled = false;

    static CancelView of(const CancelInputs& in, const data::LocalizationProvider& texts);
    bool operator==(const CancelView&) const = default;
};

// The cancel screen's model: the plan's summary, the ways it may end, the reasons and comment,
// the destructive confirmation, and the one request that cancels. A second confirmation while
// one runs sends nothing. Main thread only.
class CancelScreenModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY changed)
    Q_PROPERTY(QString summaryUntil READ summaryUntil NOTIFY changed)
    Q_PROPERTY(bool showsPeriod READ showsPeriod NOTIFY changed)
    Q_PROPERTY(bool showsNow READ showsNow NOTIFY changed)
    Q_PROPERTY(bool showsDivider READ showsDivider NOTIFY changed)
    Q_PROPERTY(QString periodNote READ periodNote NOTIFY changed)
    Q_PROPERTY(QString when READ when NOTIFY changed)
    // Each {key, text, chosen}.
    Q_PROPERTY(QVariantList reasons READ reasons NOTIFY changed)
    Q_PROPERTY(QString comment READ comment WRITE setComment NOTIFY changed)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool confirmShown READ confirmShown NOTIFY changed)
    Q_PROPERTY(QString confirmMessage READ confirmMessage NOTIFY changed)

public:
    // `dismiss` pops the screen; it is called only while this model lives.
    CancelScreenModel(app::AppServices& services, app::AppState& app, BillingFlow& flow,
                      std::function<void()> dismiss, QObject* parent = nullptr);
    ~CancelScreenModel() override;

    const CancelView& view() const { return view_; }

    QString summaryTitle() const { return QString::fromStdString(view_.summaryTitle); }
    QString summaryUntil() const { return QString::fromStdString(view_.summaryUntil); }
    bool showsPeriod() const { return view_.showsPeriod; }
    bool showsNow() const { return view_.showsNow; }
    bool showsDivider() const { return view_.showsDivider; }
    QString periodNote() const { return QString::fromStdString(view_.periodNote); }
    QString when() const { return QString::fromStdString(view_.when); }
    QVariantList reasons() const;
    QString comment() const { return QString::fromStdString(comment_); }
    void setComment(const QString& text);
    bool cancelEnabled() const { return view_.cancelEnabled; }
    bool busy() const { return busy_; }
    bool confirmShown() const { return confirmShown_; }
    QString confirmMessage() const { return QString::fromStdString(view_.confirmMessage); }

    Q_INVOKABLE void chooseWhen(const QString& type);
    Q_INVOKABLE void chooseReason(const QString& key);
    // "plan_cancel": asks for confirmation.
    Q_INVOKABLE void askToCancel();
    // The confirmation's "no", or its closing any other way.
    Q_INVOKABLE void closeConfirm();
    // The confirmation's destructive "yes": the alert closes and the cancellation starts.
    Q_INVOKABLE void confirmCancel();
    // "cancel_keep".
    Q_INVOKABLE void keep();

signals:
    void changed();

private:
    void refresh();
    void setBusy(bool value);
    QCoro::Task<> doCancel();

    app::AppServices& services_;
    const data::LocalizationProvider& texts_;
    QPointer<app::AppState> app_;
    QPointer<BillingFlow> flow_;
    std::function<void()> dismiss_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::string when_ = std::string(CancelPlan::endOfPeriod);
    std::string reason_;
    std::string comment_;
    bool busy_ = false;
    bool confirmShown_ = false;
    CancelView view_;
};

}  // namespace nimbra::billing
