#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "App/Core/CancelToken.hpp"
#include "App/Data/ApiResult.hpp"
#include "App/Data/Models/Catalog.hpp"
#include "App/Data/Models/Preview.hpp"
#include "App/Data/Models/Service.hpp"
#include "App/UI/CatalogTexts.hpp"

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::billing {
class BillingFlow;
}

namespace nimbra::app {

class AppServices;
class AppState;

// What the upgrade block reads: the service, the catalogue and the block's own state.
struct UpgradeTargetsInputs {
    data::Service service = {};
    std::vector<data::Product> products = {};
    std::string catalogCurrency = {};
    std::optional<std::string> selectedTarget = {};
    std::optional<CatalogPeriodOption> freePeriod = {};
    // Per product id: the price text of its preview, "—" when it failed.
    std::map<std::string, std::string> previewPrices = {};
    // Per product id: the net amount of each preview that came.
    std::map<std::string, double> previewAmounts = {};
    bool startNow = false;
    // An upgrade started from this block runs.
    bool busy = false;
    bool flowBusy = false;
    // The server's start-now consent switch.
    bool consentOn = false;
};

struct UpgradeTargetCard {
    std::string productId;
    bool selected = false;
    // Empty: not shown.
    std::string tier;
    std::string title;
    // Absent: a placeholder shimmers in its place.
    std::optional<std::string> price;
    // Under the price in the catalogue's prices; a single space when there is nothing to say.
    std::string per;
    bool operator==(const UpgradeTargetCard&) const = default;
};

// Everything the upgrade block shows, worked out in one place.
struct UpgradeTargetsView {
    // A free service: the catalogue's purchase block stands in its place.
    bool showsCatalog = false;
    // Prices from the catalogue for a period the user may pick; else from the backend's preview.
    bool catalogMode = false;
    std::vector<CatalogPeriodOption> periodOptions;
    std::vector<std::string> periodLabels;
    std::string periodSelection;
    bool showsPeriodPicker = false;
    std::optional<std::string> effectiveTarget;
    std::vector<UpgradeTargetCard> cards;
    // Empty: no period end is known.
    std::string periodNote;
    bool consentRequired = false;
    bool buttonEnabled = false;
    // Dimmed for want of a target or the consent, not while busy.
    double buttonOpacity = 1.0;
    std::string buttonHint;
    bool showsProgress = false;
    // The plan a confirmation names (catalogue mode only) and the consent it sends.
    std::optional<std::string> planId;
    bool consentSent = false;

    static UpgradeTargetsView of(const UpgradeTargetsInputs& in,
                                 const data::LocalizationProvider& texts);
    bool operator==(const UpgradeTargetsView&) const = default;
};

// The price an upgrade preview shows: its gross amount when it has one, else its net; none
// unless it names both a net amount and a currency.
std::optional<std::string> upgradePreviewPrice(const data::UpgradePreview& preview);

// The upgrade block's model for one service of the account: the target cards with their
// prices, the period picker in catalogue mode, the consent and the confirm button; the upgrade
// itself is the billing flow's. Main thread only.
class UpgradeTargetsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString serviceId READ serviceId WRITE setServiceId NOTIFY changed)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(bool showsCatalog READ showsCatalog NOTIFY changed)
    Q_PROPERTY(QStringList periodLabels READ periodLabels NOTIFY changed)
    Q_PROPERTY(QString periodSelection READ periodSelection NOTIFY changed)
    Q_PROPERTY(bool showsPeriodPicker READ showsPeriodPicker NOTIFY changed)
    // Each {productId, selected, tier, title, price (empty while it loads), per}.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(QString periodNote READ periodNote NOTIFY changed)
    Q_PROPERTY(bool consentRequired READ consentRequired NOTIFY changed)
    Q_PROPERTY(bool startNow READ startNow WRITE setStartNow NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(double buttonOpacity READ buttonOpacity NOTIFY changed)
    Q_PROPERTY(QString buttonHint READ buttonHint NOTIFY changed)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)

public:
    struct Hooks {
        // Opens an outside page (the consent's terms); nothing opens without it.
        std::function<void(const QUrl&)> openOutside;
    };

    UpgradeTargetsModel(AppServices& services, AppState& app, billing::BillingFlow& flow,
                        Hooks hooks, QObject* parent = nullptr);
    ~UpgradeTargetsModel() override;

    const UpgradeTargetsView& view() const { return view_; }
    const std::map<std::string, std::string>& previewPrices() const { return previewPrices_; }
    const std::map<std::string, double>& previewAmounts() const { return previewAmounts_; }

    QString serviceId() const { return QString::fromStdString(serviceId_); }
    // Another service: a new prefetch starts (the one under way stops).
    void setServiceId(const QString& id);
    bool found() const { return service_.has_value(); }
    bool showsCatalog() const { return view_.showsCatalog; }
    QStringList periodLabels() const;
    QString periodSelection() const { return QString::fromStdString(view_.periodSelection); }
    bool showsPeriodPicker() const { return view_.showsPeriodPicker; }
    QVariantList cards() const;
    QString periodNote() const { return QString::fromStdString(view_.periodNote); }
    bool consentRequired() const { return view_.consentRequired; }
    bool startNow() const { return startNow_; }
    void setStartNow(bool value);
    bool buttonEnabled() const { return view_.buttonEnabled; }
    double buttonOpacity() const { return view_.buttonOpacity; }
    QString buttonHint() const { return QString::fromStdString(view_.buttonHint); }
    bool showsProgress() const { return view_.showsProgress; }

    // The block came on screen: its prices are fetched (again for those that failed).
    Q_INVOKABLE void appear();
    Q_INVOKABLE void pickPeriod(const QString& label);
    Q_INVOKABLE void pickTarget(const QString& productId);
    // Hands the chosen target to the billing flow; nothing while an upgrade runs.
    Q_INVOKABLE void confirm();
    // The start-now consent toggle's sentence and link.
    Q_INVOKABLE QVariantMap consent(bool upgrade, const QString& color = {}) const;
    Q_INVOKABLE bool followConsentLink(const QString& href, bool upgrade);

    // The prefetch of the service shown: the catalogue first in catalogue mode, then each
    // target without a price, one after another. Cancelled, it stops and writes nothing more.
    QCoro::Task<> prefetch(core::CancelToken cancel);

signals:
    void changed();

private:
    UpgradeTargetsInputs inputs() const;
    void refresh();
    void startPrefetch();

    AppServices& services_;
    QPointer<AppState> app_;
    QPointer<billing::BillingFlow> flow_;
    Hooks hooks_;
    std::string serviceId_;
    std::optional<data::Service> service_;
    std::optional<std::string> selectedTarget_;
    std::optional<CatalogPeriodOption> freePeriod_;
    std::map<std::string, std::string> previewPrices_;
    std::map<std::string, double> previewAmounts_;
    bool startNow_ = false;
    bool busy_ = false;
    bool shown_ = false;
    // Stops the prefetch under way.
    std::optional<core::CancelToken> prefetching_;
    UpgradeTargetsView view_;
};

// The upgrade screen's model: the id of the account's first active service.
class UpgradeScreenModel : public QObject {
    Q_OBJECT
    // Empty without an active service.
    Q_PROPERTY(QString serviceId READ serviceId NOTIFY changed)

public:
    explicit UpgradeScreenModel(AppState& app, QObject* parent = nullptr);
    QString serviceId() const { return QString::fromStdString(serviceId_); }

signals:
    void changed();

private:
    void refresh();

    QPointer<AppState> app_;
    std::string serviceId_;
};

}  // namespace nimbra::app
