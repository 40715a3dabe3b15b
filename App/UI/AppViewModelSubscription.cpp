// The subscription: its refresh with every outcome, its end and hold, the traffic levels.
#include <algorithm>
#include <array>

#include <QSysInfo>

#include "App/AppServices.hpp"
#include "App/Core/SystemLog.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TrafficText.hpp"
#include "App/UI/AppViewModel.hpp"
#include "App/UI/UiText.hpp"

namespace nimbra::app {

namespace {

constexpr std::array endingCodes{std::string_view("no_subscription"),
                                 std::string_view("subscription_unpaid"),
                                 std::string_view("device_limit_reached")};
constexpr std::array offlineCodes{std::string_view("network"), std::string_view("server_error"),
                                  std::string_view("bad_response"),
                                  std::string_view("rate_limited")};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& codes, std::string_view code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The share of a limit that is used, 0 … 100. The product is widened: the server's numbers may
// be anything up to the type's end.
std::int64_t percentOf(std::int64_t used, std::int64_t limit) {
    __extension__ using Wide = __int128;
    return static_cast<std::int64_t>(static_cast<Wide>(used) * 100 / limit);
}

// A level counts as announced only once the desktop took the notification; refused, the next
// refresh tries again.
QCoro::Task<> announceTrafficLevel(std::shared_ptr<UserNotifications> to,
                                   std::shared_ptr<data::KeyValueStore> settings,
                                   UserNotification notification, std::int64_t level) {
    const bool posted = co_await to->post(std::move(notification));
    // A fall stored while the notification was pending is not undone by it.
    if (posted && settings->integer(AppViewModel::trafficLevelKey).value_or(0) < level)
        settings->setInteger(AppViewModel::trafficLevelKey, level);
}

}  // namespace

QCoro::Task<> AppViewModel::refreshSubscription() {
    const std::weak_ptr<bool> alive = alive_;
    const Generation generation = generation_;
    const auto token = co_await validAccessToken();
    if (alive.expired() || !currentInMain(generation)) co_return;
    if (!token) {
        if (token.failed()) co_await subscriptionFailed(token.error());
        co_return;
    }

    std::string deviceName = hooks_.deviceName ? hooks_.deviceName() : std::string();
    if (deviceName.empty()) deviceName = QSysInfo::machineHostName().toStdString();
    if (deviceName.empty()) deviceName = "Mac";
    auto reply = co_await app_.operations.subscription(token.value(), site_.id, app_.identity.id(),
                                                       std::move(deviceName));
    if (alive.expired() || !currentInMain(generation)) co_return;
    if (!reply) {
        if (reply.failed()) co_await subscriptionFailed(reply.error());
        co_return;
    }

    ++subscriptionSuccesses_;
    const auto answer = std::move(reply).value();
    setSubscriptionData(answer);
    setSubscriptionGate(std::nullopt);
    setOffline(false);
    app_.cache.saveSubscription(answer);
    warmFlags(answer);
    checkTrafficThresholds();
    if (vpn_->heldBySubscription()) {
        app_.log.write("vpn: subscription is active again — reconnecting");
        // Runs on by itself, as work the services wait for: the refresh does not.
        app_.detach(connect());
    }
}

QCoro::Task<> AppViewModel::subscriptionFailed(data::ApiError error) {
    const std::weak_ptr<bool> alive = alive_;
    const Generation generation = generation_;
    const std::string& code = error.code;

    if (among(endingCodes, code)) {
        // Decided before anything changes; a tunnel already held is not ended twice.
        const bool endTunnel = vpn_->isActive() && !vpn_->heldBySubscription();
        setSubscriptionData(std::nullopt);
        setSubscriptionGate(code);
        setOffline(false);
        app_.cache.clearSubscription();
        if (!endTunnel) co_return;
        if (code == "device_limit_reached")
            disconnect();
        else
            co_await endTunnelForSubscription(code);
    } else if (code == "device_kicked") {
        core::systemLog("[NimbraApp] subscription: device_kicked -> logout");
        showToast(ToastMessage::Kind::Warning, uiQText("toast_device_kicked"));
        logout(false);
    } else if (code == data::ApiError::tokenInvalid) {
        core::systemLog("[NimbraApp] subscription: token_invalid -> logout");
        logout(false);
    } else if (among(offlineCodes, code)) {
        if (vpn_->connectionState() == vpn::Connection::State::Connected) {
            co_await applySubscriptionFromExtension();
            if (alive.expired() || !currentInMain(generation)) co_return;
        }
        if (!subscriptionData_ && !subscriptionGate_)
            setSubscriptionData(app_.cache.validSubscription());
        const bool wasOffline = offline_;
        setOffline(true);
        // Told once, when the application goes offline, not at every poll while it stays so.
        if (!subscriptionData_ && !wasOffline)
            showToast(ToastMessage::Kind::Error, errorText(code));
    } else {
        showToast(ToastMessage::Kind::Error, errorText(code));
    }
}

QCoro::Task<bool> AppViewModel::applySubscriptionFromExtension() {
    if (vpn_->connectionState() != vpn::Connection::State::Connected) co_return false;
    // Only keeps the token current; a failure is the caller's fall-back anyway.
    co_await validAccessToken();
    co_return false;
}

void AppViewModel::checkTrafficThresholds() {
    if (!subscriptionData_ || !subscriptionData_->plan) return;
    const auto& plan = *subscriptionData_->plan;
    if (plan.isTrial != true || !plan.trafficLimitMb || *plan.trafficLimitMb <= 0) return;
    const std::int64_t limit = *plan.trafficLimitMb;
    const std::int64_t used = std::clamp<std::int64_t>(plan.trafficUsedMb.value_or(0), 0, limit);
    const std::int64_t percent = percentOf(used, limit);
    const std::int64_t level = percent >= 90 ? 90 : percent >= 75 ? 75 : percent >= 50 ? 50 : 0;
    const std::int64_t stored = app_.settings->integer(trafficLevelKey).value_or(0);

    if (level < stored) {
        // A new period or a new plan: fall silently.
        app_.settings->setInteger(trafficLevelKey, level);
        return;
    }
    if (level == stored || !app_.notifications) return;

    const bool term = plan.trafficReset == "once";
    const std::string stem = level == 90 ? "notif_traffic_out_" : "notif_traffic_left_";
    const std::string suffix = term ? "_term" : "";
    UserNotification notification;
    notification.identifier = "traffic_" + std::to_string(level);
    notification.title = uiText(stem + "title" + suffix);
    notification.body = data::TrafficText::text(stem + "text" + suffix,
                                                stem + "text" + suffix + "_gb", {used, limit});
    app_.detach(
        announceTrafficLevel(app_.notifications, app_.settings, std::move(notification), level));
}

QCoro::Task<> AppViewModel::endTunnelForSubscription(std::string reason) {
    const std::weak_ptr<bool> alive = alive_;
    const Generation generation = generation_;

    ++stopRequests_;
    if (ipTask_) ipTask_->cancel();
    if (tunnelWatchTask_) tunnelWatchTask_->cancel();
    tunnelWatchTask_.reset();
    setConnectionBroken(false);
    setExternalIP(std::nullopt);
    setDnsBroken(false);
    endVerifying();

    const auto killSwitchOn = [this] {
        return app_.settings->boolean(killSwitchKey).value_or(false);
    };
    bool held = false;
    if (killSwitchOn()) {
        held = co_await vpn_->holdForSubscriptionEnd();
        if (alive.expired() || !currentInMain(generation)) co_return;
    }
    // Switched off while the daemon was asked to hold: nothing may stay blocked.
    if (!killSwitchOn()) vpn_->disconnect(false);

    app_.log.write("vpn: subscription ended (" + reason + ") — " +
                   (held ? "kill switch keeps the block" : "VPN turned off"));
    pendingConnectedEvent_ = false;
    app_.events.add(data::EventLog::Kind::subEnded);
    if (held) app_.events.add(data::EventLog::Kind::killSwitch);

    const bool unpaid = reason == "subscription_unpaid";
    std::string textKey;
    if (unpaid)
        textKey = held ? "notif_vpn_blocked_unpaid_text" : "notif_vpn_off_unpaid_text";
    else
        textKey = held ? "notif_vpn_blocked_ended_text_mac" : "notif_vpn_off_ended_text_mac";
    // Built first: a prvalue argument inside co_await is destroyed twice by GCC 12.
    UserNotification notification{
        "subscription_ended",
        uiText(unpaid ? "gate_unpaid_title" : "notif_sub_ended_title"),
        uiText(textKey),
        {},
    };
    co_await notifyAndWait(std::move(notification));
}

}  // namespace nimbra::app
