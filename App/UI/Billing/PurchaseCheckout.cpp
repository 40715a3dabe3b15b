/*
 * Fetches price previews for one purchase and moves a promo code through its states according to
 * the answers. start() gets the price without a code and, when the answer offers a personal
 * coupon, puts it in the field and runs apply(). apply(), remove() and couponFailedAtPurchase()
 * mark the state as checking, call fetch() and settle on a new state. fetch() goes through ask()
 * for token and request and turns failures into a toast. A preview is stored together with the
 * code it was asked with, which is what payable() relies on. After a wait, `alive` is tested
 * before any member is touched, since the checkout may be gone.
 */
#include "App/UI/Billing/PurchaseCheckout.hpp"

#include <chrono>
#include <utility>

#include <QUuid>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "App/AppServices.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/State/AppState.hpp"
#include "App/UI/Billing/BillingFlow.hpp"
#include "App/UI/Billing/BillingRequests.hpp"
#include "App/UI/Billing/PurchaseRules.hpp"
#include "Shared/Base/Text.hpp"

namespace nimbra::billing {

using app::ToastMessage;
using data::ApiError;

namespace {

// Medium date and short time in the language's locale and the local zone; its spaces are
// no-break spaces so that the date never wraps inside the status line.
std::string couponExpiryText(const data::Instant& when, const std::string& language) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(language, status);
    // A language tag that ICU cannot use falls back to the default locale instead of losing the
    // date.
    if (U_FAILURE(status)) locale = icu::Locale::getDefault();
    const std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    if (!format) return {};
    // ICU counts time in milliseconds since the epoch, whatever the precision of `Instant`.
    const auto millis = std::chrono::time_point_cast<std::chrono::milliseconds>(when);
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis.time_since_epoch().count()), text);
    text.findAndReplace(icu::UnicodeString(u' '), icu::UnicodeString(u'\u00A0'));
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string upperCased(const std::string& text) {
    return QString::fromStdString(text).toUpper().toStdString();
}

}  // namespace

PurchaseCheckout::PurchaseCheckout(app::AppServices& services, data::Product product,
                                   data::Plan plan, std::string currency, bool startNowConsent,
                                   std::optional<double> fullPrice, QObject* parent)
    : QObject(parent),
      services_(services),
      id_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()),
      product_(std::move(product)),
      plan_(std::move(plan)),
      currency_(std::move(currency)),
      startNowConsent_(startNowConsent),
      fullPrice_(fullPrice) {}

PurchaseCheckout::~PurchaseCheckout() {
    *alive_ = false;
    cancel_.cancel();
}

void PurchaseCheckout::setBilling(BillingFlow* billing) {
    billing_ = billing;
}

// The token is not replaced afterwards, so a cancelled checkout cannot be used again: a later
// fetch() brings nothing.
void PurchaseCheckout::cancel() {
    cancel_.cancel();
}

void PurchaseCheckout::setCode(std::string value) {
    if (code_ == value) return;
    code_ = std::move(value);
    emit changed();
}

void PurchaseCheckout::editCode(std::string value) {
    if (code_ == value) return;
    setCode(std::move(value));
    // An applied code stays applied while the field is edited; payable() decides whether the order
    // may still go out.
    if (state_.kind == CodeState::Kind::rejected || state_.kind == CodeState::Kind::notApplied) {
        setState(CodeState::none());
    }
}

std::optional<std::string> PurchaseCheckout::appliedCode() const {
    if (state_.kind != CodeState::Kind::applied) return std::nullopt;
    if (preview_ && preview_->couponCode && !preview_->couponCode->empty()) {
        return preview_->couponCode;
    }
    // Here the order carries the field's current text, which is why payable() compares that text
    // with the code that was priced.
    return CouponText::normalized(code_);
}

std::optional<std::string> PurchaseCheckout::statusText() const {
    switch (state_.kind) {
        // The message may be empty, yet it is still a value, so announce() emits it; for none and
        // checking it stays silent.
        case CodeState::Kind::rejected:
        case CodeState::Kind::notApplied:
            return state_.message;
        case CodeState::Kind::none:
        case CodeState::Kind::checking:
            return std::nullopt;
        case CodeState::Kind::applied:
            break;
    }
    // A personal coupon without an expiry date gets the ordinary promo text.
    if (state_.personal && personal_ && personal_->expiresAt) {
        return data::formatLocalized(
            text("personal_applied"), services_.localization.fallbackString("personal_applied"),
            {couponExpiryText(*personal_->expiresAt, services_.localization.code())});
    }
    return text("promo_applied");
}

bool PurchaseCheckout::payable() const {
    if (!preview_ || loading_ || state_.kind == CodeState::Kind::checking) return false;
    // With no code in force the price must have been asked without one. After a refused order
    // whose fresh price did not come, `previewCode_` still holds the old code and blocks payment
    // here.
    if (state_.kind != CodeState::Kind::applied) return !previewCode_;
    if (!previewCode_) return false;
    // The code the order carries must be the one priced: the backend's own spelling of it, or
    // else the field's code, which the user may have edited since.
    if (preview_->couponCode && !preview_->couponCode->empty()) return true;
    // If "SAVE10" was priced and the field now reads "SAVE20", the order cannot be placed until
    // the new code is applied.
    return CouponText::normalized(code_) == *previewCode_;
}

QCoro::Task<> PurchaseCheckout::start() {
    const std::weak_ptr<bool> alive = alive_;
    setLoading(true);
    auto fetching = fetch({});
    auto preview = co_await std::move(fetching);
    if (alive.expired() || cancel_.isCancelled()) co_return;
    if (!preview) {
        setFailed(true);
        setLoading(false);
        co_return;
    }
    // Copied out first, because the preview is moved away on the next line.
    const std::optional<data::PersonalCoupon> coupon = preview->personalCoupon;
    // The price without a code is stored before the coupon is tried, so a coupon check that fails
    // still leaves a price to pay.
    setPreview(std::move(preview), std::nullopt);
    // The personal coupon is tried once per checkout, so another start() would not put it back
    // after the user removed it.
    if (!personalTried_ && coupon) {
        personalTried_ = true;
        personal_ = coupon;
        setCode(coupon->code);
        auto applying = apply();
        co_await std::move(applying);
        if (alive.expired()) co_return;
    }
    // Loading lasts through the coupon check as well, so payable() stays false until the personal
    // coupon is settled.
    setLoading(false);
}

QCoro::Task<> PurchaseCheckout::apply() {
    const std::weak_ptr<bool> alive = alive_;
    const std::string normalized = CouponText::normalized(code_);
    if (normalized.empty()) co_return;
    // State and priced code are remembered before checking overwrites the state, so that a failed
    // request can restore them.
    const CodeState before = state_;
    const std::optional<std::string> inForce = previewCode_;
    setCode(normalized);
    setState(CodeState::checking());
    auto fetching = fetch(normalized);
    auto preview = co_await std::move(fetching);
    if (alive.expired() || cancel_.isCancelled()) co_return;
    if (!preview) {
        // The code in force stays, with the price that includes it. Any other state spoke of an
        // earlier code.
        if (before.kind == CodeState::Kind::applied && inForce) {
            // The field goes back too: when "B" fails to load while "A" is in force, it must read
            // "A" again, since appliedCode() may take the code from it.
            setCode(*inForce);
            setState(before);
        } else {
            setState(CodeState::none());
        }
        co_return;
    }
    // A personal coupon spelt "Welcome5" is recognised when the normalised code reads "WELCOME5".
    const bool personal = personal_ && upperCased(personal_->code) == normalized;
    const auto message = [&](const data::CouponCheck& check) {
        return check.message ? *check.message : text("err_unknown");
    };
    CodeState next;
    // The coupon's own status decides first. If it is missing or has another value, `applied`
    // being "coupon" still counts as success, and anything else is a rejection with the general
    // text.
    const std::string status = preview->coupon ? preview->coupon->status : std::string();
    if (status == "applied") {
        next = CodeState::applied(personal);
    } else if (status == "not_applied") {
        next = CodeState::notApplied(message(*preview->coupon));
    } else if (status == "rejected") {
        next = CodeState::rejected(message(*preview->coupon));
    } else if (preview->applied == "coupon") {
        next = CodeState::applied(personal);
    } else {
        next = CodeState::rejected(text("err_unknown"));
    }
    // The preview of a code that was not accepted is kept as a price without a code, so the order
    // can go out without it. It is stored while the state is still checking, so listeners to
    // changed() cannot find the order payable with price and state out of step.
    setPreview(std::move(preview), next.kind == CodeState::Kind::applied
                                       ? std::optional<std::string>(normalized)
                                       : std::nullopt);
    setState(std::move(next));
    announce();
}

QCoro::Task<> PurchaseCheckout::remove() {
    const std::weak_ptr<bool> alive = alive_;
    const CodeState before = state_;
    setState(CodeState::checking());
    auto fetching = fetch({});
    auto preview = co_await std::move(fetching);
    if (alive.expired()) co_return;
    if (preview) {
        // Price first, state second, as in apply(): payable() stays false until both agree.
        setPreview(std::move(preview), std::nullopt);
        setState(CodeState::none());
        co_return;
    }
    // Without the price that leaves the code out, the code stays in force: the price shown is
    // the one the order carries.
    setState(before.kind == CodeState::Kind::checking ? CodeState::none() : before);
}

QCoro::Task<> PurchaseCheckout::couponFailedAtPurchase(std::optional<std::string> message) {
    const std::weak_ptr<bool> alive = alive_;
    // Blocks payment while the new price is fetched, for the preview held still includes the
    // refused code.
    setState(CodeState::checking());
    auto fetching = fetch({});
    auto preview = co_await std::move(fetching);
    if (alive.expired()) co_return;
    // Without a fresh price the one held still includes the refused code: payable() is false
    // until a price without it comes.
    if (preview) setPreview(std::move(preview), std::nullopt);
    setState(CodeState::rejected(message && !message->empty() ? *message : text("err_unknown")));
    announce();
}

QCoro::Task<std::optional<data::TaxPreview>> PurchaseCheckout::fetch(std::string coupon) {
    const std::weak_ptr<bool> alive = alive_;
    auto asking = ask(std::move(coupon));
    auto result = co_await std::move(asking);
    // Cancelled work ends here, before the toast below, so dropping the checkout shows no error.
    if (alive.expired() || result.cancelled() || cancel_.isCancelled()) co_return std::nullopt;
    std::string code;
    if (result.failed()) {
        code = result.error().code.empty() ? std::string("unknown") : result.error().code;
    } else if (result.value().currency != currency_) {
        // The currency comes from the backend, so it is cut to 16 bytes and put on one line before
        // it enters the log.
        services_.log.write("billing: a price preview in \"" +
                            text::oneLine(result.value().currency.substr(0, 16)) +
                            "\" for an order in " + currency_ + " was not shown");
        code = "currency_mismatch";
    } else {
        co_return std::move(result).value();
    }
    // The flow is held weakly and may have gone during the request; the failure is then returned
    // without a toast.
    if (billing_ && billing_->app()) {
        billing_->app()->root.showToast(ToastMessage::Kind::Error,
                                        QString::fromStdString(text("err_" + code)));
    }
    co_return std::nullopt;
}

QCoro::Task<data::ApiResult<data::TaxPreview>> PurchaseCheckout::ask(std::string coupon) {
    // Without the flow or the application state there is nobody to show a price to.
    if (!billing_ || !billing_->app()) co_return data::ApiCancelled{};
    const std::weak_ptr<bool> alive = alive_;
    QPointer<app::AppState> app = billing_->app();
    auto& api = services_.api;
    const core::CancelToken cancel = cancel_;
    auto token = co_await app->session.validAccessToken();
    // Checkout, application state and token are tested before the session and the members are read
    // for the request, since any of them may have changed while the access token was fetched.
    if (alive.expired() || !app || cancel.isCancelled()) co_return data::ApiCancelled{};
    if (!token.ok()) co_return token.failure<data::TaxPreview>();
    auto sending = api.aggregator<data::TaxPreview>(
        requests::purchasePreview(token.value(), app->session.site().id, product_.id, plan_.id,
                                  currency_, coupon),
        cancel);
    co_return co_await std::move(sending);
}

void PurchaseCheckout::announce() {
    if (const auto line = statusText()) emit announced(QString::fromStdString(*line));
}

std::string PurchaseCheckout::text(std::string_view key) const {
    return services_.localization.string(key);
}

void PurchaseCheckout::setPreview(std::optional<data::TaxPreview> value,
                                  std::optional<std::string> askedWith) {
    // Both parts are compared: the same price asked with another code still has to update
    // `previewCode_`, or payable() would judge by the old code.
    if (preview_ == value && previewCode_ == askedWith) return;
    preview_ = std::move(value);
    previewCode_ = std::move(askedWith);
    emit changed();
}

void PurchaseCheckout::setState(CodeState value) {
    if (state_ == value) return;
    state_ = std::move(value);
    emit changed();
}

// `loading_` begins as true, so the first call in start() emits nothing; changed() follows when
// loading ends.
void PurchaseCheckout::setLoading(bool value) {
    if (loading_ == value) return;
    loading_ = value;
    emit changed();
}

void PurchaseCheckout::setFailed(bool value) {
    if (failed_ == value) return;
    failed_ = value;
    emit changed();
}

}  // namespace nimbra::billing
