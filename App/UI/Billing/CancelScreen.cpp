/*
 * Works out what the cancel sheet shows and carries a confirmed cancellation to the backend.
 * CancelView::of computes the view from the services, the chosen time, the reason and the busy
 * flag, and the model runs it again through refresh() when one of them changes. A cancellation
 * passes through askToCancel(), confirmCancel() and doCancel(), each with its own check. Since the
 * screen may close or the user may sign out while doCancel() waits, it works on local copies and
 * tests after each wait whether the session is still the one it began with.
 */
#include "App/UI/Billing/CancelScreen.hpp"

#include <algorithm>

#include <QVariantMap>

#include "App/AppServices.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/Mutation.hpp"
#include "App/Data/Models/StoreKind.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/State/AppState.hpp"
#include "App/State/Texts.hpp"
#include "App/UI/Billing/BillingFlow.hpp"

namespace nimbra::billing {

namespace {

std::string cancelTextWith(const data::LocalizationProvider& texts, std::string_view key,
                           std::string argument) {
    return data::formatLocalized(texts.string(key), texts.fallbackString(key),
                                 {std::move(argument)});
}

// A missing service and a service without an expiry date are treated alike: both hand shortDate()
// an empty value.
std::string expiryOf(const std::optional<data::Service>& service) {
    return data::shortDate(service ? service->expiresAt : std::nullopt);
}

}  // namespace

namespace CancelPlan {

std::optional<data::Service> activeService(const std::vector<data::Service>& services) {
    // The first active service in list order wins, so with two active ones the sheet concerns the
    // earlier. It is returned as a copy and does not depend on the store's list afterwards.
    for (const auto& service : services) {
        if (service.status == "active") return service;
    }
    return std::nullopt;
}

std::vector<std::string> allowedTypes(const std::optional<data::Service>& service) {
    // An absent list and an empty one differ: without a list both ways are offered, while an empty
    // list is returned as it is and offers none.
    if (service && service->cancelTypes) return *service->cancelTypes;
    return {std::string(endOfPeriod), std::string(immediate)};
}

std::string reasonText(const std::string& reasonKey, const std::string& comment,
                       const data::LocalizationProvider& texts) {
    // The parts are joined only when both exist: "Too slow" with the comment "Moved away" gives
    // "Too slow. Moved away", and either one alone comes out without the separator.
    std::string out = reasonKey.empty() ? std::string() : texts.string(reasonKey);
    if (!comment.empty()) out += (out.empty() ? "" : ". ") + comment;
    return out;
}

data::ApiRequest request(const std::string& token, const std::string& site,
                         const std::string& serviceId, const std::string& type,
                         const std::string& reason) {
    data::ApiRequest out;
    out.method = "POST";
    out.path = "/cancel-service";
    out.token = token;
    out.site = site;
    out.json = data::Json{{"service_id", serviceId}, {"type", type}, {"reason", reason}};
    return out;
}

}  // namespace CancelPlan

CancelView CancelView::of(const CancelInputs& in, const data::LocalizationProvider& texts) {
    CancelView out;
    out.service = CancelPlan::activeService(in.services);
    // The device limit is preferred to the product name, and a dash stands in when neither is
    // known. The test is for presence, so a limit of 0 would still be shown as a count.
    if (out.service && out.service->deviceLimit) {
        out.summaryTitle = texts.plural("devices_count", *out.service->deviceLimit);
    } else if (out.service && out.service->productName) {
        out.summaryTitle = *out.service->productName;
    } else {
        out.summaryTitle = "\u2014";
    }
    const std::string expiry = expiryOf(out.service);
    out.summaryUntil = cancelTextWith(texts, "cancel_until", expiry);

    out.allowedTypes = CancelPlan::allowedTypes(out.service);
    // Decides the visible rows and also whether the earlier choice survives. If only the
    // end-of-period type is allowed while in.when is the immediate one, out.when falls back to the
    // front of the list.
    const auto allows = [&](std::string_view type) {
        return std::find(out.allowedTypes.begin(), out.allowedTypes.end(), type) !=
               out.allowedTypes.end();
    };
    out.showsPeriod = allows(CancelPlan::endOfPeriod);
    out.showsNow = allows(CancelPlan::immediate);
    out.showsDivider = out.allowedTypes.size() >= 2;
    out.periodNote = cancelTextWith(texts, "cancel_when_period_note", expiry);
    // With no allowed way the choice stays as it was: nothing can be sent anyway.
    out.when = allows(in.when) || out.allowedTypes.empty() ? in.when : out.allowedTypes.front();

    for (const auto key : CancelPlan::reasonKeys) {
        out.reasons.push_back({std::string(key), texts.string(key), in.reason == key});
    }
    // Reads the corrected out.when and not in.when, so the confirmation describes the cancellation
    // that would really be sent.
    out.confirmMessage = out.when == CancelPlan::immediate
                             ? texts.string("cancel_confirm_now_text")
                             : cancelTextWith(texts, "cancel_confirm_period_text", expiry);
    out.cancelEnabled = !in.busy && allows(out.when);
    return out;
}

CancelScreenModel::CancelScreenModel(app::AppServices& services, app::AppState& app,
                                     BillingFlow& flow, std::function<void()> dismiss,
                                     QObject* parent)
    : QObject(parent),
      services_(services),
      texts_(services.localization),
      app_(&app),
      flow_(&flow),
      dismiss_(std::move(dismiss)) {
    connect(&app.account, &app::AccountStore::servicesChanged, this, &CancelScreenModel::refresh);
    connect(&services.localization, &data::Localization::codeChanged, this,
            &CancelScreenModel::refresh);
    // Built directly and not through refresh(), which would emit changed(). The choice is read
    // back because CancelView::of may have replaced it with an allowed one.
    view_ = CancelView::of({app.account.services(), when_, reason_, busy_}, texts_);
    when_ = view_.when;
}

CancelScreenModel::~CancelScreenModel() {
    *alive_ = false;
}

void CancelScreenModel::refresh() {
    CancelInputs in;
    if (app_) in.services = app_->account.services();
    in.when = when_;
    in.reason = reason_;
    in.busy = busy_;
    auto view = CancelView::of(in, texts_);
    // Stored before the comparison, so a corrected choice is kept even when the function returns
    // early. An equal view emits nothing, which spares the sheet an update when the services
    // reload unchanged.
    when_ = view.when;
    if (view == view_) return;
    view_ = std::move(view);
    // A confirmation asked for a cancellation that is no longer possible closes.
    if (!view_.cancelEnabled && !busy_) confirmShown_ = false;
    emit changed();
}

QVariantList CancelScreenModel::reasons() const {
    QVariantList out;
    for (const auto& row : view_.reasons) {
        out.append(QVariantMap{{QStringLiteral("key"), QString::fromStdString(row.key)},
                               {QStringLiteral("text"), QString::fromStdString(row.text)},
                               {QStringLiteral("chosen"), row.chosen}});
    }
    return out;
}

void CancelScreenModel::setComment(const QString& text) {
    const std::string value = text.toStdString();
    if (value == comment_) return;
    // The comment is not part of CancelView, so refresh() would see no difference and the signal
    // has to be emitted here.
    comment_ = value;
    emit changed();
}

void CancelScreenModel::chooseWhen(const QString& type) {
    const std::string value = type.toStdString();
    const auto& allowed = view_.allowedTypes;
    // Without this check refresh() would swap a forbidden type for the first allowed one, and the
    // press would silently move the user's choice.
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) return;
    when_ = value;
    refresh();
}

void CancelScreenModel::chooseReason(const QString& key) {
    const std::string value = key.toStdString();
    if (std::find(CancelPlan::reasonKeys.begin(), CancelPlan::reasonKeys.end(), value) ==
        CancelPlan::reasonKeys.end()) {
        return;
    }
    reason_ = value;
    refresh();
}

void CancelScreenModel::askToCancel() {
    if (!view_.cancelEnabled || confirmShown_) return;
    confirmShown_ = true;
    emit changed();
}

void CancelScreenModel::closeConfirm() {
    if (!confirmShown_) return;
    confirmShown_ = false;
    emit changed();
}

void CancelScreenModel::confirmCancel() {
    // The flag is cleared before anything is sent, so a second press on the same confirmation ends
    // here. The confirmation also closes if cancelling has become impossible in the meantime.
    if (!confirmShown_) return;
    confirmShown_ = false;
    emit changed();
    if (!view_.cancelEnabled) return;
    services_.detach(doCancel());
}

void CancelScreenModel::keep() {
    if (dismiss_) dismiss_();
}

void CancelScreenModel::setBusy(bool value) {
    if (busy_ == value) return;
    busy_ = value;
    // Recomputes cancelEnabled, but emits only if the view differs. With no allowed type it is
    // false both before and after, so the signal below is what reports the busy flag itself.
    refresh();
    emit changed();
}

QCoro::Task<> CancelScreenModel::doCancel() {
    // Service, type and reason are copied before the first wait, so later edits in the sheet or a
    // reload of the services cannot alter what is sent. Without a service nothing is.
    auto service = view_.service;
    if (!service || !app_ || busy_) co_return;
    const std::string type = view_.when;
    const std::string reason = CancelPlan::reasonText(reason_, comment_, texts_);
    // Raised before the token is asked for, so a second confirmation meanwhile sends nothing.
    setBusy(true);

    // The model may be destroyed during a wait. From here on its members are touched only after
    // this pointer shows that alive_ still exists; everything else goes through the locals, and
    // the services behind texts and api have to outlive the task.
    const std::weak_ptr<bool> alive = alive_;
    QPointer<app::AppState> app = app_;
    QPointer<BillingFlow> flow = flow_;
    auto& texts = texts_;
    auto& api = services_.api;
    // An answer that comes after a sign-out (or another sign-in) belongs to an account that is
    // no longer shown: it writes nothing and says nothing.
    const auto generation = app->session.generation();
    const auto stale = [&] { return !app || !app->session.current(generation); };
    // Runs on stale exits too: the sheet may still be open after a change of session and would
    // otherwise stay busy.
    const auto done = [&] {
        if (!alive.expired()) setBusy(false);
    };
    const auto failed = [&](const data::ApiError& error) {
        if (app)
            app->root.showToast(app::ToastMessage::Kind::Error,
                                app::errorMessage(texts, error.code));
    };

    auto tokenTask = app->session.validAccessToken();
    const auto token = co_await std::move(tokenTask);
    if (stale()) co_return done();
    // A result can be neither ok nor failed; it then ends without a toast, and only the busy flag
    // is cleared. The answer below is handled the same way.
    if (!token.ok()) {
        if (token.failed()) failed(token.error());
        co_return done();
    }
    auto sending = api.aggregator<data::MutationResponse>(
        CancelPlan::request(token.value(), app->session.site().id, service->id, type, reason));
    const auto answer = co_await std::move(sending);
    if (stale()) co_return done();
    if (!answer.ok()) {
        if (answer.failed()) {
            const std::string& code = answer.error().code;
            // A subscription managed by a store gets the store notice in place of an error toast.
            // The sheet closes first; this may destroy the model, so the flow is reached through
            // its guarded local copy.
            if (data::storeKindFromErrorCode(code)) {
                if (!alive.expired() && dismiss_) dismiss_();
                if (flow) flow->showStoreNotice(code);
            } else {
                failed(answer.error());
            }
        }
        co_return done();
    }
    // The answer's refresh data is applied first and the subscription is then reloaded before the
    // toast and the closing, so the account is already up to date when the sheet goes away. That
    // reload is one more wait, hence another stale check.
    app->account.applyRefresh(answer.value().refresh);
    auto refreshing = app->account.refreshSubscription();
    co_await std::move(refreshing);
    if (stale()) co_return done();
    // The date comes from the service copied at the start, so it is the expiry of the cancelled
    // plan even if the reload has changed the list.
    app->root.showToast(
        app::ToastMessage::Kind::Success,
        QString::fromStdString(type == CancelPlan::immediate
                                   ? texts.string("toast_cancelled_now")
                                   : cancelTextWith(texts, "toast_cancelled_period",
                                                    data::shortDate(service->expiresAt))));
    // Closing may destroy the model, which is why done() tests alive again for itself.
    if (!alive.expired() && dismiss_) dismiss_();
    done();
}

}  // namespace nimbra::billing
