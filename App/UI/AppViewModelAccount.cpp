// Account data beside the subscription: devices, the plan catalogue, device removal, the lists a
// billing answer carries, and the cancellation of an unpaid invoice.
#include <algorithm>

#include "App/AppServices.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/UI/AppViewModel.hpp"
#include "App/UI/UiText.hpp"

namespace nimbra::app {

namespace {

// Credits below a cent are rounding left-overs, not money to tell the user about.
constexpr double smallestCredit = 0.009;

}  // namespace

// The weak reference and the generation are taken before the first wait and tested after each one.
// The object may be gone by then, so alive is tested first: the tests behind it read members.
// Without a token or a reply the old list stays and no toast appears.
QCoro::Task<> AppViewModel::loadDevices() {
    const std::weak_ptr<bool> alive = alive_;
    const Generation generation = generation_;
    const auto token = co_await validAccessToken();
    if (alive.expired() || !token || !currentInMain(generation)) co_return;
    auto reply = co_await app_.operations.devices(token.value(), site_.id, app_.identity.id());
    if (alive.expired() || !reply || !currentInMain(generation)) co_return;
    setDeviceList(std::move(reply).value());
}

QCoro::Task<> AppViewModel::loadProducts() {
    const std::weak_ptr<bool> alive = alive_;
    const Generation generation = generation_;
    const auto token = co_await validAccessToken();
    if (alive.expired() || !token || !currentInMain(generation)) co_return;
    auto reply = co_await app_.operations.products(token.value(), site_.id, app_.identity.id());
    if (alive.expired() || !reply || !currentInMain(generation)) co_return;
    auto answer = std::move(reply).value();
    // One answer carries both values, so they are published together with no wait between them; a
    // failed reply changes neither.
    publish(products_, std::move(answer.products), &AppViewModel::productsChanged, true);
    publish(personalCoupon_, std::move(answer.personalCoupon),
            &AppViewModel::personalCouponChanged);
}

// The id is taken by value because the coroutine still needs it after its waits.
QCoro::Task<> AppViewModel::kickDevice(std::string deviceId) {
    const std::weak_ptr<bool> alive = alive_;
    const Generation generation = generation_;
    const auto token = co_await validAccessToken();
    if (alive.expired() || !token || !currentInMain(generation)) co_return;
    const auto reply =
        co_await app_.operations.kickDevice(token.value(), site_.id, deviceId, app_.identity.id());
    // A failed reply is left out of this test, unlike in the loads above, because the user asked
    // for the removal and must be told.
    if (alive.expired() || !currentInMain(generation)) co_return;
    if (!reply) {
        showToast(ToastMessage::Kind::Error, uiQText("err_server_error"));
        co_return;
    }
    // The entry leaves a copy of the list at once: a, b, c without b shows as a, c. The reload
    // below then replaces that with the service's list, and if it fails the shortened one stays.
    auto kept = deviceList_;
    std::erase_if(kept, [&](const data::DeviceEntry& entry) { return entry.deviceId == deviceId; });
    setDeviceList(std::move(kept));
    showToast(ToastMessage::Kind::Success, uiQText("toast_device_unlinked"));
    co_await refreshSubscription();
    if (alive.expired()) co_return;
    co_await loadDevices();
}

// A part the answer lacks means "unchanged", not "empty": with only a balance, services and
// purchases keep their values.
void AppViewModel::applyRefresh(const std::optional<data::RefreshBundle>& refresh) {
    if (!refresh) return;
    if (refresh->services) setServices(*refresh->services);
    if (refresh->purchases) setPurchases(*refresh->purchases);
    if (refresh->balance) setBalances(*refresh->balance);
}

// Returns true once the service has accepted the cancellation. False without a toast means the
// session changed during a wait, and the invoice may be cancelled even so.
QCoro::Task<bool> AppViewModel::cancelUnpaidInvoice(std::string invoiceId, std::string currency) {
    const std::weak_ptr<bool> alive = alive_;
    const Generation generation = generation_;
    // Uses this, so call it only after the alive test. The error code "server_error" gives the key
    // "err_server_error".
    const auto fail = [this](const auto& result) {
        const auto key =
            result.failed() ? "err_" + result.error().code : std::string("err_unknown");
        showToast(ToastMessage::Kind::Error, uiQText(key));
        return false;
    };

    const auto token = co_await validAccessToken();
    if (alive.expired() || !currentInMain(generation)) co_return false;
    if (!token) co_return fail(token);
    auto reply = co_await app_.operations.cancelInvoice(token.value(), site_.id, invoiceId);
    if (alive.expired() || !currentInMain(generation)) co_return false;
    if (!reply) co_return fail(reply);

    const auto& answer = reply.value();
    applyRefresh(answer.refresh);
    // A returned credit of 0.005 stays silent, while 0.01 is announced.
    if (answer.creditReturned && *answer.creditReturned > smallestCredit) {
        const std::string amount =
            data::money(*answer.creditReturned, answer.currency.value_or(currency));
        const auto l10n = data::localization();
        constexpr std::string_view key = "invoice_cancelled_bonus_back";
        showToast(ToastMessage::Kind::Success,
                  QString::fromStdString(data::formatLocalized(
                      l10n->string(key), l10n->fallbackString(key), {amount})));
    }
    // No alive test follows this wait, since nothing after it touches the object.
    co_await refreshSubscription();
    co_return true;
}

}  // namespace nimbra::app
