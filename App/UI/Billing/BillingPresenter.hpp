#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace nimbra::app {
class AppServices;
}

namespace nimbra::billing {

class BillingFlow;

// What the billing sheets show, and the one way back into the flow for each of their buttons.
// The flow publishes the open invoice, the price waiting for confirmation, the checkout, the
// store notice and the payment window; this turns each into the finished texts and flags of its
// sheet (empty maps when none) and carries the sheets' actions to the flow.
//
// A sheet closes one way, whatever closed it (its button, Escape, a click outside): the payment
// window through the flow's dismissal (its poll stops and the account is refreshed), the payment
// choice through dismissPayment(). A press that would send a request while the flow is busy does
// nothing, so a double press sends one. Main thread only.
class BillingPresenter : public QObject {
    Q_OBJECT
    // {amount, card?, options: [{id, title}], ...} of PaymentChoiceView; empty when none.
    Q_PROPERTY(QVariantMap payChoice READ payChoice NOTIFY changed)
    // {id, title, card, note?, buttonTitle, height}; empty when none.
    Q_PROPERTY(QVariantMap priceConfirm READ priceConfirm NOTIFY changed)
    // The checkout sheet's CheckoutView plus its id; empty when none.
    Q_PROPERTY(QVariantMap checkout READ checkout NOTIFY changed)
    // {title, message, storeButton}; empty when none.
    Q_PROPERTY(QVariantMap storeNotice READ storeNotice NOTIFY changed)
    // The web sheet's request {id, url, domainLabel}; empty when none.
    Q_PROPERTY(QVariantMap paymentWindow READ paymentWindow NOTIFY changed)
    // The host of the page the payment window shows now.
    Q_PROPERTY(QString paymentHost READ paymentHost NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    struct Hooks {
        // The checked opener of outside pages (https only); nothing opens without it.
        std::function<bool(const QUrl&)> openOutside;
    };

    BillingPresenter(BillingFlow& flow, app::AppServices& services, Hooks hooks,
                     QObject* parent = nullptr);

    QVariantMap payChoice() const;
    QVariantMap priceConfirm() const;
    QVariantMap checkout() const;
    QVariantMap storeNotice() const;
    QVariantMap paymentWindow() const;
    QString paymentHost() const { return paymentHost_; }
    bool busy() const;

    // ---- payment choice ----
    Q_INVOKABLE void closePayment();
    Q_INVOKABLE void payFromBalance();
    Q_INVOKABLE void payPartial();
    // An option of the choice: a method's id, or "invoice" for the invoice page.
    Q_INVOKABLE void payWith(const QString& optionId);
    Q_INVOKABLE void retryMethods();

    // ---- price confirmation ----
    Q_INVOKABLE void confirmPrice();
    Q_INVOKABLE void cancelPrice();

    // ---- checkout ----
    // The code field's text; editing a refused or declined code clears its state.
    Q_INVOKABLE void editCode(const QString& code);
    // Return in the code field.
    Q_INVOKABLE void applyCode();
    // The promo button: removes an applied code, else applies the typed one.
    Q_INVOKABLE void pressPromo();
    Q_INVOKABLE void payCheckout();
    Q_INVOKABLE void closeCheckout();

    // ---- store notice ----
    Q_INVOKABLE void closeStoreNotice();
    Q_INVOKABLE void openStore();

    // ---- payment window ----
    Q_INVOKABLE void closePaymentWindow();
    // The window's page moved to `address`: the header follows its host.
    Q_INVOKABLE void notePageAddress(const QUrl& address);

    // ---- start-now consent ----
    // {sentence, phrase, linked, terms, richText} for the purchase or the upgrade texts, the
    // rich text in `color`.
    Q_INVOKABLE QVariantMap consent(bool upgrade, const QString& color = {}) const;
    // A link of the consent sentence was followed: true when the box flips; the terms phrase
    // opens the terms page through the checked opener instead.
    Q_INVOKABLE bool followConsentLink(const QString& href, bool upgrade);

signals:
    void changed();

private:
    void flowChanged();
    void openOutside(const QUrl& url);

    BillingFlow& flow_;
    app::AppServices& services_;
    Hooks hooks_;
    QString windowId_;
    QString paymentHost_;
    QPointer<QObject> watchedCheckout_;
};

}  // namespace nimbra::billing
