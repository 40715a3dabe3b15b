#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include "App/Core/CancelToken.hpp"
#include "App/Data/ApiResult.hpp"
#include "App/Data/Models/Catalog.hpp"
#include "App/Data/Models/Preview.hpp"

namespace nimbra::app {
class AppServices;
}

namespace nimbra::billing {

class BillingFlow;

// One paid purchase in progress: the price the backend computes for the product, plan and
// currency, the promo code in force and what the sheet says about it. The billing flow creates
// it, publishes it as its checkout and places its order (BillingFlow::placeOrder).
//
// The price shown always belongs to the order that would be placed: a preview is kept with the
// code it was asked with, and payable() holds only while that code is the one in force. A
// preview in another currency than the one asked for is refused like a failed one ("err_" +
// "currency_mismatch"). Work cancelled (the checkout dropped or cancel()) shows nothing.
//
// Main thread only; operations are not serialised against each other: the sheet keeps its code
// controls disabled while the state is checking or the checkout is loading.
class PurchaseCheckout : public QObject {
    Q_OBJECT

public:
    struct CodeState {
        enum class Kind { applied, rejected, notApplied, none, checking };
        Kind kind = Kind::none;
        // applied: the code is the account's personal coupon.
        bool personal = false;
        // rejected, notApplied: what the sheet shows (may be empty, as the backend sent it).
        std::string message;

        static CodeState applied(bool personal) { return {Kind::applied, personal, {}}; }
        static CodeState rejected(std::string message) {
            return {Kind::rejected, false, std::move(message)};
        }
        static CodeState notApplied(std::string message) {
            return {Kind::notApplied, false, std::move(message)};
        }
        static CodeState none() { return {}; }
        static CodeState checking() { return {Kind::checking, false, {}}; }
        bool operator==(const CodeState&) const = default;
    };

    // `fullPrice`: the plan's undiscounted amount in `currency`, for the sheet.
    PurchaseCheckout(app::AppServices& services, data::Product product, data::Plan plan,
                     std::string currency, bool startNowConsent, std::optional<double> fullPrice,
                     QObject* parent = nullptr);
    ~PurchaseCheckout() override;

    // The flow through which the checkout reaches the application state; weak.
    void setBilling(BillingFlow* billing);

    const std::string& id() const { return id_; }
    const data::Product& product() const { return product_; }
    const data::Plan& plan() const { return plan_; }
    const std::string& currency() const { return currency_; }
    bool startNowConsent() const { return startNowConsent_; }
    const std::optional<double>& fullPrice() const { return fullPrice_; }
    const std::optional<data::PersonalCoupon>& personal() const { return personal_; }

    // ---- published state (changed() follows each change) ----
    const std::optional<data::TaxPreview>& preview() const { return preview_; }
    const std::string& code() const { return code_; }
    // The code field's text as the user edits it.
    void setCode(std::string value);
    // The user edits the code: a refused or declined code's state goes back to none.
    void editCode(std::string value);
    const CodeState& state() const { return state_; }
    // The first preview (and a personal coupon's check) is under way.
    bool loading() const { return loading_; }
    // The first preview failed; never cleared.
    bool failed() const { return failed_; }

    // The code sent with the order: only while a code is applied; the backend's own spelling of
    // it when the preview names one.
    std::optional<std::string> appliedCode() const;
    // The line under the code field; also what is announced.
    std::optional<std::string> statusText() const;
    // The order may be placed: a preview is there, nothing is being checked, and the preview
    // was asked with exactly the code that the order would carry.
    bool payable() const;

    // The first preview without a code, then the account's personal coupon when it offers one.
    QCoro::Task<> start();
    // Puts the code field's code in force (normalised); an empty code does nothing.
    QCoro::Task<> apply();
    // Takes the code out of force. When the price without it cannot be had, the code stays in
    // force with the price that includes it.
    QCoro::Task<> remove();
    // The order was refused for its code: the price without it is asked again and the code is
    // shown as rejected with the server's message.
    QCoro::Task<> couponFailedAtPurchase(std::optional<std::string> message);
    // Ends the requests under way; what they bring is not shown.
    void cancel();

signals:
    void changed();
    // A status line for assistive technology, spoken with high priority.
    void announced(const QString& text);

private:
    // One preview asked with `coupon` (none when empty); nothing, after a toast, when it failed
    // or its currency is not the one asked for; nothing, silently, when cancelled.
    QCoro::Task<std::optional<data::TaxPreview>> fetch(std::string coupon);
    QCoro::Task<data::ApiResult<data::TaxPreview>> ask(std::string coupon);
    void announce();
    std::string text(std::string_view key) const;

    void setPreview(std::optional<data::TaxPreview> value, std::optional<std::string> askedWith);
    void setState(CodeState value);
    void setLoading(bool value);
    void setFailed(bool value);

    app::AppServices& services_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    core::CancelToken cancel_;

    std::string id_;
    data::Product product_;
    data::Plan plan_;
    std::string currency_;
    bool startNowConsent_ = false;
    std::optional<double> fullPrice_;
    QPointer<BillingFlow> billing_;

    std::optional<data::TaxPreview> preview_;
    // The code the held preview was asked with; none for the price without a code.
    std::optional<std::string> previewCode_;
    std::string code_;
    CodeState state_;
    bool loading_ = true;
    bool failed_ = false;
    std::optional<data::PersonalCoupon> personal_;
    bool personalTried_ = false;
};

}  // namespace nimbra::billing
