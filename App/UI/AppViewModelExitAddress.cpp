// The exit address seen through the tunnel, and the journal's "connected" entry.
#include <algorithm>

#include "App/AppServices.hpp"
#include "App/Core/Sleep.hpp"
#include "App/Data/Models/RegionNames.hpp"
#include "App/UI/AppViewModel.hpp"

namespace nimbra::app {

using namespace std::chrono_literals;
using Kind = vpn::Connection::State;

namespace {

constexpr auto tunnelCheckInterval = 500ms;
constexpr int tunnelChecks = 60;
constexpr auto settleTime = 1500ms;
constexpr int lookups = 8;
constexpr auto lookupRetry = 2s;
constexpr auto confirmAfter = 3s;

}  // namespace

QCoro::Task<> AppViewModel::updateExternalIP() {
    if (ipTask_) ipTask_->cancel();
    setExternalIP(std::nullopt);
    ipTask_ = core::CancelToken();
    co_await exitAddressSequence(*ipTask_);
}

// Every write waits until the sequence is still the current one and the tunnel still up: a
// disconnect or a newer sequence may have come during any wait.
QCoro::Task<> AppViewModel::exitAddressSequence(core::CancelToken cancel) {
    const std::weak_ptr<bool> alive = alive_;
    const auto gone = [&] { return alive.expired() || cancel.isCancelled(); };
    const auto ended = [&] { return gone() || !tunnelConnected(); };

    // Wait for the tunnel.
    for (int waits = 0;; ++waits) {
        if (gone()) co_return;
        const auto state = vpn_->connectionState();
        if (state == Kind::Connected) break;
        if (state == Kind::Failed || state == Kind::Disconnected || waits >= tunnelChecks)
            co_return;
        co_await core::sleep(app_.clock, tunnelCheckInterval, cancel);
    }
    ensureTunnelWatch();

    co_await core::sleep(app_.clock, settleTime, cancel);
    if (ended()) co_return;

    bool found = false;
    for (int attempt = 0; attempt < lookups;) {
        auto lookup = app_.api.externalIP(cancel);
        const auto address = co_await lookup;
        if (ended()) co_return;
        if (address) {
            setExternalIP(address);
            endVerifying();
            co_await noteConnected(*address);
            if (gone()) co_return;
            found = externalIP_.has_value();
            break;
        }
        co_await core::sleep(app_.clock, lookupRetry, cancel);
        if (++attempt == lookups) {
            // Another path may have found one meanwhile.
            found = externalIP_.has_value();
            break;
        }
        if (ended()) co_return;
    }

    if (!found) {
        if (gone()) co_return;
        co_await logDnsHealth("после подключения", cancel);
        if (gone()) co_return;
        endVerifying();
        co_return;
    }

    // Confirm: the first answer can come from a path that was about to change.
    co_await core::sleep(app_.clock, confirmAfter, cancel);
    if (ended()) co_return;
    auto confirming = app_.api.externalIP(cancel);
    const auto confirmed = co_await confirming;
    if (ended() || !confirmed) co_return;
    if (externalIP_ != confirmed) setExternalIP(confirmed);
}

QCoro::Task<> AppViewModel::noteConnected(std::string exitIP) {
    const std::weak_ptr<bool> alive = alive_;
    if (!pendingConnectedEvent_) co_return;
    // Cleared before any wait: an overlapping sequence must not write a second entry.
    pendingConnectedEvent_ = false;

    std::string name = "Automatic";
    if (selectedServerId_) {
        name = eventNameOf(selectedServerId_);
    } else {
        bool matched = false;
        if (subscriptionData_) {
            for (const auto& server : subscriptionData_->servers) {
                const auto addresses = server.exitAddresses();
                if (std::find(addresses.begin(), addresses.end(), exitIP) != addresses.end()) {
                    name = server.eventName();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) {
            auto lookup = app_.api.exitCountryCode();
            const auto code = co_await lookup;
            // A tunnel that went down meanwhile was not the one this entry would name.
            if (alive.expired() || !tunnelConnected()) co_return;
            if (code) name = data::regionName(*code, "en").value_or("Automatic");
        }
    }
    app_.events.add(data::EventLog::Kind::connected, name);
}

void AppViewModel::setExternalIP(std::optional<std::string> value) {
    publish(externalIP_, std::move(value), &AppViewModel::externalIPChanged);
}

}  // namespace nimbra::app
