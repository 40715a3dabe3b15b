#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Data/Models/Balance.hpp"
#include "App/Data/Models/Catalog.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/Purchase.hpp"
#include "App/Data/Models/ServerEntry.hpp"
#include "App/Data/Models/Service.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "App/VPN/TunnelTypes.hpp"

namespace nimbra::app {

// The held account data the derived values read: references into the state object's fields,
// valid for one read.
struct AccountData {
    const std::optional<data::SubscriptionResponse>& subscription;
    const std::optional<std::string>& subscriptionGate;
    const std::vector<data::Balance>& balances;
    const std::vector<data::Service>& services;
    const std::vector<data::Purchase>& purchases;
    const std::vector<data::Product>& products;
    std::string_view siteId;
};

// Values the screens, the widget data and the connect path derive from the account data. Worked
// out afresh at every read; nothing is cached or written.
class AccountTexts {
public:
    // Servers of the subscription the engine can use, in the backend's order.
    static std::vector<data::ServerEntry> selectableServers(const AccountData& data);
    // Outbounds lose the keys that name local files; `dropped` gets "<server id>: <key>" for each.
    static std::vector<vpn::TunnelServer> tunnelServers(
        const AccountData& data, std::vector<std::string>* dropped = nullptr);

    // The currency the account pays in; absent without balances, services or invoices.
    static std::optional<std::string> accountCurrency(const AccountData& data);
    // The currency the plan catalogue is shown in.
    static std::string catalogCurrency(const AccountData& data);
    // Positive balances, euro first.
    static std::vector<data::Balance> shownBalances(const AccountData& data);
    // The currency of the balance line shown when no balance is positive.
    static std::string zeroBalanceCurrency(const AccountData& data);

    static bool trafficExhausted(const AccountData& data);
    static std::optional<data::Service> activeService(const AccountData& data);
    static bool isTrialPlan(const AccountData& data);
    static bool devicesOverLimit(const AccountData& data);

    // The plan line of the home screen's footer.
    static std::string footerPlanLabel(const AccountData& data,
                                       const data::LocalizationProvider& l10n);
    static std::string footerPlanValue(const AccountData& data,
                                       const data::LocalizationProvider& l10n);
    // Spoken form of the traffic line; absent when the footer shows no traffic.
    static std::optional<std::string> footerPlanA11y(const AccountData& data,
                                                     const data::LocalizationProvider& l10n);
    static std::string footerDevicesValue(const AccountData& data,
                                          const data::LocalizationProvider& l10n);

    static std::string trafficGateTitle(const AccountData& data,
                                        const data::LocalizationProvider& l10n);
    static std::string trafficGateText(const AccountData& data,
                                       const data::LocalizationProvider& l10n);

    // The pay button names the amount only when a credit was taken off it.
    static std::string payTitle(double amount, std::string_view currency,
                                std::optional<double> creditApplied,
                                const data::LocalizationProvider& l10n);

    // Whether the selected server is a Hysteria2 server, and its port-hopping ranges.
    static bool selectedServerIsHysteria(
        const std::optional<data::SubscriptionResponse>& subscription,
        const std::optional<std::string>& selectedServerId);
    static std::string selectedServerHopPorts(
        const std::optional<data::SubscriptionResponse>& subscription,
        const std::optional<std::string>& selectedServerId);
};

}  // namespace nimbra::app
