#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QString>

#include "App/Data/ApiResult.hpp"
#include "App/Data/Models/AccountRecords.hpp"
#include "App/Data/Models/Balance.hpp"
#include "App/Data/Models/Catalog.hpp"
#include "App/Data/Models/DeviceEntry.hpp"
#include "App/Data/Models/Mutation.hpp"
#include "App/Data/Models/Purchase.hpp"
#include "App/Data/Models/Service.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "App/State/AccountTexts.hpp"
#include "App/State/RootState.hpp"
#include "App/State/Session.hpp"
#include "App/VPN/TunnelTypes.hpp"

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::vpn {
class VpnManager;
}

namespace nimbra::app {

class AppServices;

// The account's records (profile, subscription and its gate, balances, services, purchases,
// products, personal coupon, devices, the server choice), their cache and their loads, and the
// values derived from them. Every record is published before its signal, followed by
// `accountChanged()` for those the derived values read, then `changed()`.
class AccountStore : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // Fetches one flag image into the image store ahead of showing it.
        std::function<QCoro::Task<>(std::string address)> warmFlag;
        // The computer's name as the subscription request reports it; the host name when empty.
        std::function<std::string()> deviceName;
    };
    // What the subscription's outcomes do to the tunnel and the session, wired by the owner.
    struct Reactions {
        // The subscription is active again while the block holds: connect anew (not awaited).
        std::function<void()> resumeTunnel;
        // The user's stop.
        std::function<void()> stopTunnel;
        // The subscription ended while a tunnel ran.
        std::function<QCoro::Task<>(std::string reason)> endTunnel;
        // The session is over (returns at once).
        std::function<void(bool clearRemote)> signOut;
    };

    struct Services {
        AppServices& app;
        vpn::VpnManager& vpn;
        RootState& root;
        Session& session;
        const data::LocalizationProvider& texts;
    };

    AccountStore(Services services, Hooks hooks, QObject* parent = nullptr);
    ~AccountStore() override;

    void setReactions(Reactions reactions) { reactions_ = std::move(reactions); }

    // ---- records ----
    const std::optional<data::Profile>& profile() const { return profile_; }
    void setProfile(std::optional<data::Profile> value);
    const std::optional<data::SubscriptionResponse>& subscriptionData() const {
        return subscriptionData_;
    }
    bool hasSubscription() const { return subscriptionData_.has_value(); }
    // A saved server choice follows the ids of the new list.
    void setSubscriptionData(std::optional<data::SubscriptionResponse> value);
    const std::optional<std::string>& subscriptionGate() const { return subscriptionGate_; }
    const std::vector<data::Balance>& balances() const { return balances_; }
    const std::vector<data::Service>& services() const { return services_; }
    const std::vector<data::Purchase>& purchases() const { return purchases_; }
    const std::vector<data::Product>& products() const { return products_; }
    const std::optional<data::PersonalCoupon>& personalCoupon() const { return personalCoupon_; }
    const std::vector<data::DeviceEntry>& deviceList() const { return deviceList_; }
    bool offline() const { return offline_; }
    // Going offline adds a journal entry.
    void setOffline(bool value);
    const std::optional<std::string>& selectedServerId() const { return selectedServerId_; }
    // Stores the choice (absent: Automatic) for the next connection.
    void storeServerChoice(std::optional<std::string> id);
    // Subscriptions that came through so far.
    std::uint64_t subscriptionSuccesses() const { return subscriptionSuccesses_; }

    // ---- loads ----
    void primeFromCache();
    void migrateSelectedServer();
    QCoro::Task<> refreshBalance();
    // True when the service answered; a failure keeps the held list (or fills an empty one from
    // the cache) and says so only here.
    QCoro::Task<bool> refreshServices();
    QCoro::Task<> loadPurchases();
    QCoro::Task<> refreshProfile();
    QCoro::Task<> loadDevices();
    QCoro::Task<> loadProducts();
    // Removes a device of the account (the devices screen, after its confirmation).
    QCoro::Task<> kickDevice(std::string deviceId);
    // The lists a billing answer carries replace the held ones; absent lists stay.
    void applyRefresh(const std::optional<data::RefreshBundle>& refresh);
    // True when the invoice was cancelled; `currency` names a returned credit without one.
    QCoro::Task<bool> cancelUnpaidInvoice(std::string invoiceId, std::string currency);
    // Everything of the signed-in user forgotten (the sign-out).
    void clear();

    // ---- subscription ----
    // Fetches the subscription and turns every outcome into state: the gate, a sign-out,
    // offline with the cached subscription, or a message.
    QCoro::Task<> refreshSubscription();
    // While connected and the backend cannot be reached: keeps the token current; always false.
    QCoro::Task<bool> applySubscriptionFromExtension();
    // Fetches a subscription's flag images ahead of showing them; returns at once.
    void warmFlags(const data::SubscriptionResponse& subscription);
    // From now until `firstFrameShown()` only the selected server's flag is fetched: reading and
    // downloading every server's flag would hold back the window's first frame.
    void holdFlagsUntilFirstFrame();
    // Fetches the flags held back; from now on every flag is fetched at once.
    void firstFrameShown();
    // The flag image addresses of a subscription's servers, in their order: https only, or a
    // path joined to the backend base.
    static std::vector<std::string> flagAddresses(const data::SubscriptionResponse& subscription);
    // One server's flag image address by the same rule; absent when it has none to fetch.
    static std::optional<std::string> flagAddressOf(const data::ServerEntry& server);

    // ---- derived values ----
    AccountData accountData() const;
    std::vector<data::ServerEntry> selectableServers() const;
    std::vector<vpn::TunnelServer> tunnelServers() const;
    std::optional<std::string> accountCurrency() const;
    std::string catalogCurrency() const;
    std::vector<data::Balance> shownBalances() const;
    std::string zeroBalanceCurrency() const;
    bool trafficExhausted() const;
    std::optional<data::Service> activeService() const;
    bool isTrialPlan() const;
    std::string footerPlanLabel() const;
    std::string footerPlanValue() const;
    std::optional<std::string> footerPlanA11y() const;
    std::string trafficGateTitle() const;
    std::string trafficGateText() const;
    std::string footerDevicesValue() const;
    bool devicesOverLimit() const;
    bool selectedServerIsHysteria() const;
    std::string selectedServerHopPorts() const;
    // The journal's name for a server choice: its event name, "Automatic" when none matches.
    std::string eventNameOf(const std::optional<std::string>& id) const;

signals:
    void changed();
    // A value the derived texts read changed (account data, site, server choice).
    void accountChanged();
    void profileChanged();
    void subscriptionDataChanged();
    void subscriptionGateChanged();
    void balancesChanged();
    void servicesChanged();
    void purchasesChanged();
    void productsChanged();
    void personalCouponChanged();
    void deviceListChanged();
    void offlineChanged();
    void selectedServerIdChanged();

private:
    template <class T>
    void publish(T& field, T value, void (AccountStore::*signal)(), bool account = false);
    void setSubscriptionGate(std::optional<std::string> value);
    void setBalances(std::vector<data::Balance> value);
    void setServices(std::vector<data::Service> value);
    void setPurchases(std::vector<data::Purchase> value);
    void setDeviceList(std::vector<data::DeviceEntry> value);
    void setSelectedServerId(std::optional<std::string> value);
    // One cached-list load: the member and its cache, or the cache when the member is empty.
    // True when the service answered.
    template <class T, class Fetch, class Save, class Load>
    QCoro::Task<bool> loadCachedList(Fetch fetch, std::vector<T> AccountStore::*member,
                                     void (AccountStore::*setter)(std::vector<T>), Save save,
                                     Load load);
    // The outcome of an error of the subscription refresh.
    QCoro::Task<> subscriptionFailed(data::ApiError error);
    void checkTrafficThresholds();
    void startWarming(std::vector<std::string> addresses);

    AppServices& app_;
    vpn::VpnManager& vpn_;
    RootState& root_;
    Session& session_;
    const data::LocalizationProvider& texts_;
    Hooks hooks_;
    Reactions reactions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::optional<data::Profile> profile_;
    std::optional<data::SubscriptionResponse> subscriptionData_;
    std::optional<std::string> subscriptionGate_;
    std::vector<data::Balance> balances_;
    std::vector<data::Service> services_;
    std::vector<data::Purchase> purchases_;
    std::vector<data::Product> products_;
    std::optional<data::PersonalCoupon> personalCoupon_;
    std::vector<data::DeviceEntry> deviceList_;
    bool offline_ = false;
    std::optional<std::string> selectedServerId_;
    std::uint64_t subscriptionSuccesses_ = 0;
    bool flagsHeld_ = false;
    std::vector<std::string> heldFlags_;
};

template <class T>
inline void AccountStore::publish(T& field, T value, void (AccountStore::*signal)(), bool account) {
    field = std::move(value);
    emit(this->*signal)();
    if (account) emit accountChanged();
    emit changed();
}

}  // namespace nimbra::app
