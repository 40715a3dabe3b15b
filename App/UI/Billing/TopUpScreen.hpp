#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "App/Data/Models/Balance.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/Payment.hpp"

namespace nimbra::app {
class AppServices;
class AppState;
}  // namespace nimbra::app

namespace nimbra::billing {

class BillingFlow;

// What the top-up screen reads: the user's own two choices and what the state and the billing
// flow publish.
struct TopUpInputs {
    std::string amountText = {};
    std::string methodId = {};
    std::vector<data::Balance> balances = {};
    std::string currency = {};
    // The site's top-up methods in `currency`.
    std::vector<data::PaymentMethod> methods = {};
    // The site's methods answer has come, and for the current site.
    bool methodsKnown = false;
    bool busy = false;
};

struct TopUpBalanceText {
    std::string text;
    // The first balance stands out; the others are smaller and dimmer.
    bool prominent = false;
    bool operator==(const TopUpBalanceText&) const = default;
};

struct TopUpPreset {
    double amount = 0;
    // What the button shows and what picking it writes into the field.
    std::string label;
    bool selected = false;
    bool operator==(const TopUpPreset&) const = default;
};

// Everything the top-up screen shows, worked out in one place from its inputs.
struct TopUpView {
    // The amount the field stands for; none while it is not a valid top-up.
    std::optional<double> amount;
    // The method a top-up would use: the one picked, else the first.
    std::optional<data::PaymentMethod> method;
    std::vector<TopUpBalanceText> balances;
    std::vector<TopUpPreset> presets;
    // The choice of method, offered only between two or more.
    bool showsMethods = false;
    std::vector<std::string> methodTitles;
    // The title of `method`; empty without one.
    std::string methodSelection;
    // The site offers no top-up at all (known only once its answer came).
    bool unavailable = false;
    std::string buttonText;
    bool buttonEnabled = false;
    // Dimmed for want of an amount or a method, not while busy.
    double buttonOpacity = 0.6;
    bool showsProgress = false;

    static TopUpView of(const TopUpInputs& in, const data::LocalizationProvider& texts);
    bool operator==(const TopUpView&) const = default;
};

// A preset amount as its button shows it: whole amounts without a fraction ("500"), others in
// the shortest form that reads back the same ("12.5").
std::string topUpPresetLabel(double amount);
// The id of the first method with that title; empty when none has it.
std::string topUpMethodIdForTitle(const std::vector<data::PaymentMethod>& methods,
                                  const std::string& title);

// The top-up screen's model: the balances, the amount field with its presets, the method and the
// button, following the account and the billing flow. The top-up itself is the flow's; a press
// while the flow is busy, or without a valid amount and a method, does nothing. Main thread only.
class TopUpScreenModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString amountText READ amountText WRITE setAmountText NOTIFY changed)
    Q_PROPERTY(QString currency READ currency NOTIFY changed)
    // Each {text, prominent}.
    Q_PROPERTY(QVariantList balances READ balances NOTIFY changed)
    // Each {label, selected}.
    Q_PROPERTY(QVariantList presets READ presets NOTIFY changed)
    Q_PROPERTY(bool showsMethods READ showsMethods NOTIFY changed)
    Q_PROPERTY(QStringList methodTitles READ methodTitles NOTIFY changed)
    Q_PROPERTY(QString methodSelection READ methodSelection NOTIFY changed)
    Q_PROPERTY(bool unavailable READ unavailable NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(double buttonOpacity READ buttonOpacity NOTIFY changed)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)

public:
    TopUpScreenModel(app::AppServices& services, app::AppState& app, BillingFlow& flow,
                     QObject* parent = nullptr);

    const TopUpView& view() const { return view_; }

    QString amountText() const { return QString::fromStdString(amountText_); }
    void setAmountText(const QString& text);
    QString currency() const { return QString::fromStdString(currency_); }
    QVariantList balances() const;
    QVariantList presets() const;
    bool showsMethods() const { return view_.showsMethods; }
    QStringList methodTitles() const;
    QString methodSelection() const { return QString::fromStdString(view_.methodSelection); }
    bool unavailable() const { return view_.unavailable; }
    QString buttonText() const { return QString::fromStdString(view_.buttonText); }
    bool buttonEnabled() const { return view_.buttonEnabled; }
    double buttonOpacity() const { return view_.buttonOpacity; }
    bool showsProgress() const { return view_.showsProgress; }

    // The screen came up: the balance, then the site's methods, afresh.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void pickPreset(int index);
    Q_INVOKABLE void pickMethod(const QString& title);
    // Hands the top-up to the flow with the amount and method of this moment.
    Q_INVOKABLE void submit();

signals:
    void changed();

private:
    void refresh();
    TopUpInputs inputs() const;

    app::AppServices& services_;
    const data::LocalizationProvider& texts_;
    QPointer<app::AppState> app_;
    QPointer<BillingFlow> flow_;
    std::string amountText_;
    std::string methodId_;
    std::string currency_;
    TopUpView view_;
};

}  // namespace nimbra::billing
