#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "App/Data/Models/Catalog.hpp"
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

// The start-now consent toggle's sentence and link (see billing::StartNowConsent), for the
// plan screens' toggles.
QVariantMap startNowConsentText(const data::LocalizationProvider& texts, bool upgrade,
                                const QString& color);
// True for the in-text toggle address; the terms page the sentence names opens through
// `openOutside`, nothing else does.
bool followStartNowConsent(const data::LocalizationProvider& texts, const QString& href,
                           bool upgrade, const std::function<void(const QUrl&)>& openOutside);

// What the catalogue's purchase block reads: the catalogue, the user's two picks and the busy
// flags.
struct CatalogPurchaseInputs {
    std::vector<data::Product> products = {};
    std::optional<data::PersonalCoupon> coupon = {};
    std::string catalogCurrency = {};
    bool showsTrial = false;
    std::optional<std::string> selectedProductId = {};
    std::optional<CatalogPeriodOption> selectedPeriod = {};
    // A purchase started from this block runs.
    bool busy = false;
    bool flowBusy = false;
    // The server's start-now consent switch.
    bool consentOn = false;
    bool startNow = false;
};

// A server-described badge of a product; `accent` ones stand on the brand gradient.
struct CatalogBadge {
    std::string text;
    bool accent = false;
    bool operator==(const CatalogBadge&) const = default;
};

// Badges without a text in the interface language are left out.
std::vector<CatalogBadge> catalogBadges(const std::vector<data::ProductBadge>& badges,
                                        const data::LocalizationProvider& texts);

struct CatalogCard {
    std::string productId;
    bool selected = false;
    std::string title;
    // Empty: not shown.
    std::string subtitle;
    std::string price;
    std::string per;
    // "plan_popular" stands on the card (only without server badges).
    bool popular = false;
    std::vector<CatalogBadge> badges;
    // The struck former price is shown; else, when `wasReserved`, its room is kept empty.
    bool wasShown = false;
    bool wasReserved = false;
    std::string wasFull;
    std::optional<double> wasPercent;
    // The price column as one element for assistive technology.
    std::string priceA11y;
    bool operator==(const CatalogCard&) const = default;
};

// The card that activates the free trial.
struct CatalogTrialCard {
    std::string productId;
    std::string title;
    std::string freeLine;
    // Empty: the free plan has no allowance to explain.
    std::string freeCaption;
    std::vector<CatalogBadge> badges;
    bool operator==(const CatalogTrialCard&) const = default;
};

// Everything the purchase block shows and what its two buttons would buy, worked out in one place.
struct CatalogPurchaseView {
    // No catalogue yet: only the spinner.
    bool loading = true;
    std::vector<CatalogPeriodOption> periodOptions;
    // The period the block works with: the pick (even one no longer offered), else the default.
    std::optional<CatalogPeriodOption> period;
    std::vector<std::string> periodLabels;
    std::string periodSelection;
    bool showsPeriodPicker = false;
    // Two or more periods: the notices and the header stand apart from the picker.
    bool spaced = false;
    std::string personalNotice;
    std::string saleNotice;
    std::optional<CatalogTrialCard> trial;
    std::vector<CatalogCard> cards;
    bool showsConsent = false;
    std::string payText;
    bool payEnabled = false;
    // Dimmed for want of a plan or the consent, not while busy.
    double payOpacity = 0.6;
    std::string payHint;
    bool showsProgress = false;
    bool trialEnabled = true;

    // What the pay button would buy: the effective product and its plan for the period.
    std::optional<std::string> effectiveProductId;
    std::optional<data::Product> payProduct;
    std::optional<data::Plan> payPlan;
    // The trial's product and free plan (also when the card is not shown).
    std::optional<data::Product> trialProduct;
    std::optional<data::Plan> trialPlan;
    // The consent a purchase sends.
    bool consentSent = false;

    static CatalogPurchaseView of(const CatalogPurchaseInputs& in,
                                  const data::LocalizationProvider& texts);
    bool operator==(const CatalogPurchaseView&) const = default;
};

// The purchase block's model: the periods, the plan cards and the pay button over the
// application's catalogue; the purchase itself is the billing flow's. Main thread only.
class CatalogPurchaseModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsTrial READ showsTrial WRITE setShowsTrial NOTIFY changed)
    Q_PROPERTY(bool startNow READ startNow WRITE setStartNow NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QStringList periodLabels READ periodLabels NOTIFY changed)
    Q_PROPERTY(QString periodSelection READ periodSelection NOTIFY changed)
    Q_PROPERTY(bool showsPeriodPicker READ showsPeriodPicker NOTIFY changed)
    Q_PROPERTY(bool spaced READ spaced NOTIFY changed)
    Q_PROPERTY(QString personalNotice READ personalNotice NOTIFY changed)
    Q_PROPERTY(QString saleNotice READ saleNotice NOTIFY changed)
    // {productId, title, freeLine, freeCaption, badges}; empty when not shown.
    Q_PROPERTY(QVariantMap trial READ trial NOTIFY changed)
    // Each {productId, selected, title, subtitle, price, per, popular, badges: [{text, accent}],
    // wasShown, wasReserved, wasFull, wasPercent (null when unknown), priceA11y}.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(bool showsConsent READ showsConsent NOTIFY changed)
    Q_PROPERTY(QString payText READ payText NOTIFY changed)
    Q_PROPERTY(bool payEnabled READ payEnabled NOTIFY changed)
    Q_PROPERTY(double payOpacity READ payOpacity NOTIFY changed)
    Q_PROPERTY(QString payHint READ payHint NOTIFY changed)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
    Q_PROPERTY(bool trialEnabled READ trialEnabled NOTIFY changed)

public:
    struct Hooks {
        // Opens an outside page (the consent's terms); nothing opens without it.
        std::function<void(const QUrl&)> openOutside;
    };

    CatalogPurchaseModel(AppServices& services, AppState& app, billing::BillingFlow& flow,
                         Hooks hooks, QObject* parent = nullptr);

    const CatalogPurchaseView& view() const { return view_; }

    bool showsTrial() const { return showsTrial_; }
    void setShowsTrial(bool value);
    bool startNow() const { return startNow_; }
    void setStartNow(bool value);
    bool loading() const { return view_.loading; }
    QStringList periodLabels() const;
    QString periodSelection() const { return QString::fromStdString(view_.periodSelection); }
    bool showsPeriodPicker() const { return view_.showsPeriodPicker; }
    bool spaced() const { return view_.spaced; }
    QString personalNotice() const { return QString::fromStdString(view_.personalNotice); }
    QString saleNotice() const { return QString::fromStdString(view_.saleNotice); }
    QVariantMap trial() const;
    QVariantList cards() const;
    bool showsConsent() const { return view_.showsConsent; }
    QString payText() const { return QString::fromStdString(view_.payText); }
    bool payEnabled() const { return view_.payEnabled; }
    double payOpacity() const { return view_.payOpacity; }
    QString payHint() const { return QString::fromStdString(view_.payHint); }
    bool showsProgress() const { return view_.showsProgress; }
    bool trialEnabled() const { return view_.trialEnabled; }

    // The block came on screen: the catalogue is asked for once.
    Q_INVOKABLE void appear();
    // The first period with that label; none when no option has it.
    Q_INVOKABLE void pickPeriod(const QString& label);
    Q_INVOKABLE void pickProduct(const QString& productId);
    // Buys the effective product's plan for the period; nothing while a purchase runs.
    Q_INVOKABLE void pay();
    Q_INVOKABLE void activateTrial();
    // The start-now consent toggle's sentence and link, as the billing sheets have them.
    Q_INVOKABLE QVariantMap consent(bool upgrade, const QString& color = {}) const;
    Q_INVOKABLE bool followConsentLink(const QString& href, bool upgrade);

signals:
    void changed();

private:
    CatalogPurchaseInputs inputs() const;
    void refresh();
    void buy(data::Product product, data::Plan plan, bool consent);

    AppServices& services_;
    QPointer<AppState> app_;
    QPointer<billing::BillingFlow> flow_;
    Hooks hooks_;
    bool showsTrial_ = false;
    bool startNow_ = false;
    bool busy_ = false;
    std::optional<std::string> selectedProductId_;
    std::optional<CatalogPeriodOption> selectedPeriod_;
    CatalogPurchaseView view_;
};

}  // namespace nimbra::app
