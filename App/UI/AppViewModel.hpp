#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include "App/Core/CancelToken.hpp"
#include "App/Core/Clock.hpp"
#include "App/Core/Completion.hpp"
#include "App/Data/ApiResult.hpp"
#include "App/Data/Models/AccountNotification.hpp"
#include "App/Data/Models/AccountRecords.hpp"
#include "App/Data/Models/AppConfig.hpp"
#include "App/Data/Models/Balance.hpp"
#include "App/Data/Models/Catalog.hpp"
#include "App/Data/Models/DeviceEntry.hpp"
#include "App/Data/Models/Mutation.hpp"
#include "App/Data/Models/Pkce.hpp"
#include "App/Data/Models/Purchase.hpp"
#include "App/Data/Models/Service.hpp"
#include "App/Data/Models/SiteConfig.hpp"
#include "App/Data/Models/SplitTunnel.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "App/Data/Stores/AppNotification.hpp"
#include "App/UI/AccountTexts.hpp"
#include "App/UserNotifications.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::app {

class AppServices;

// A transient message of the window: a newer one replaces the older at once, and each hides
// itself 2.8 s after it was shown.
struct ToastMessage {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(nimbra::app::ToastMessage::Kind kind MEMBER kind)
    Q_PROPERTY(QString text MEMBER text)

public:
    // QML reads only enumerators that begin with a capital letter.
    enum class Kind { Success, Info, Warning, Error };
    Q_ENUM(Kind)

    QString id;
    Kind kind = Kind::Info;
    QString text;

    bool operator==(const ToastMessage&) const = default;
};

// The application's one state object: the session, the account data, the connection's flags and
// the transient message, read by every window, the tray menu and the widget bridge. It owns the
// connection manager and works with the application's services, which outlive it.
//
// Every published value is a property whose change signal goes out after the new value is
// stored, followed by `changed()`. Operations run on the main thread between their waits; a
// reply that arrives for an earlier session (a sign-out or a new sign-in came between) or
// outside the main phase writes nothing.
class AppViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString siteId READ siteId NOTIFY siteChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY tokensChanged)
    Q_PROPERTY(QVariantMap profile READ profileValue NOTIFY profileChanged)
    Q_PROPERTY(bool hasSubscription READ hasSubscription NOTIFY subscriptionDataChanged)
    Q_PROPERTY(QVariantMap subscription READ subscriptionValue NOTIFY subscriptionDataChanged)
    Q_PROPERTY(QString subscriptionGate READ subscriptionGateText NOTIFY subscriptionGateChanged)
    Q_PROPERTY(QVariantList balances READ balancesValue NOTIFY balancesChanged)
    Q_PROPERTY(QVariantList services READ servicesValue NOTIFY servicesChanged)
    Q_PROPERTY(QVariantList purchases READ purchasesValue NOTIFY purchasesChanged)
    Q_PROPERTY(QVariantList products READ productsValue NOTIFY productsChanged)
    Q_PROPERTY(QVariantMap personalCoupon READ personalCouponValue NOTIFY personalCouponChanged)
    Q_PROPERTY(QVariantList deviceList READ deviceListValue NOTIFY deviceListChanged)
    Q_PROPERTY(QVariantList notifications READ notificationsValue NOTIFY notificationsChanged)
    Q_PROPERTY(QVariantList cabinetNotifications READ cabinetNotificationsValue NOTIFY
                   cabinetNotificationsChanged)
    Q_PROPERTY(qint64 cabinetUnread READ cabinetUnread NOTIFY cabinetUnreadChanged)
    // Unread notices and account messages: the bell's count.
    Q_PROPERTY(qint64 unreadCount READ unreadCount NOTIFY unreadCountChanged)
    Q_PROPERTY(QVariantMap splitTunnel READ splitTunnelValue NOTIFY splitTunnelChanged)
    Q_PROPERTY(QStringList competingVpn READ competingVpnValue NOTIFY competingVpnChanged)
    Q_PROPERTY(
        QStringList competingVpnMuted READ competingVpnMutedValue NOTIFY competingVpnMutedChanged)
    Q_PROPERTY(bool offline READ offline NOTIFY offlineChanged)
    Q_PROPERTY(bool revalidating READ revalidating NOTIFY revalidatingChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(QString selectedServerId READ selectedServerIdText NOTIFY selectedServerIdChanged)
    Q_PROPERTY(QString externalIP READ externalIPText NOTIFY externalIPChanged)
    Q_PROPERTY(bool connectionBroken READ connectionBroken NOTIFY connectionBrokenChanged)
    Q_PROPERTY(bool dnsBroken READ dnsBroken NOTIFY dnsBrokenChanged)
    Q_PROPERTY(bool connectionVerifying READ connectionVerifying NOTIFY connectionVerifyingChanged)
    Q_PROPERTY(QVariant toast READ toastValue NOTIFY toastChanged)
    Q_PROPERTY(bool authStartAtLogin READ authStartAtLogin WRITE setAuthStartAtLogin NOTIFY
                   authStartAtLoginChanged)
    Q_PROPERTY(nimbra::vpn::VpnManager* vpn READ vpnObject CONSTANT)

    // Values derived from the account data, worked out afresh at every read.
    Q_PROPERTY(QVariantList selectableServers READ selectableServersValue NOTIFY accountChanged)
    Q_PROPERTY(QString accountCurrency READ accountCurrencyText NOTIFY accountChanged)
    Q_PROPERTY(QString catalogCurrency READ catalogCurrencyText NOTIFY accountChanged)
    Q_PROPERTY(QVariantList shownBalances READ shownBalancesValue NOTIFY accountChanged)
    Q_PROPERTY(QString zeroBalanceCurrency READ zeroBalanceCurrencyText NOTIFY accountChanged)
    Q_PROPERTY(bool trafficExhausted READ trafficExhausted NOTIFY accountChanged)
    Q_PROPERTY(QVariantMap activeService READ activeServiceValue NOTIFY accountChanged)
    Q_PROPERTY(bool isTrialPlan READ isTrialPlan NOTIFY accountChanged)
    Q_PROPERTY(QString footerPlanLabel READ footerPlanLabelText NOTIFY accountChanged)
    Q_PROPERTY(QString footerPlanValue READ footerPlanValueText NOTIFY accountChanged)
    Q_PROPERTY(QString footerPlanA11y READ footerPlanA11yText NOTIFY accountChanged)
    Q_PROPERTY(QString trafficGateTitle READ trafficGateTitleText NOTIFY accountChanged)
    Q_PROPERTY(QString trafficGateText READ trafficGateTextText NOTIFY accountChanged)
    Q_PROPERTY(QString footerDevicesValue READ footerDevicesValueText NOTIFY accountChanged)
    Q_PROPERTY(bool devicesOverLimit READ devicesOverLimit NOTIFY accountChanged)
    Q_PROPERTY(
        bool showsCompetingVpnBanner READ showsCompetingVpnBanner NOTIFY competingVpnBannerChanged)
    Q_PROPERTY(bool selectedServerIsHysteria READ selectedServerIsHysteria NOTIFY accountChanged)
    Q_PROPERTY(QString selectedServerHopPorts READ selectedServerHopPortsText NOTIFY accountChanged)
    // The stored tunnel settings that a running tunnel is rebuilt for.
    Q_PROPERTY(QString dnsResolverId READ dnsResolverIdText NOTIFY tunnelSettingsChanged)
    Q_PROPERTY(bool portHopping READ portHopping NOTIFY tunnelSettingsChanged)

public:
    // QML reads only enumerators that begin with a capital letter.
    enum class Phase { CheckingSession, SessionError, Onboarding, Auth, Main, LoggingOut };
    Q_ENUM(Phase)

    static constexpr std::string_view selectedServerKey = "selected_server";
    static constexpr std::string_view autoConnectKey = "auto_connect";
    static constexpr std::string_view competingVpnMutedKey = "competing_vpn_muted";
    static constexpr core::Clock::Duration toastLife = std::chrono::milliseconds(2800);
    static constexpr std::string_view killSwitchKey = "kill_switch";
    static constexpr std::string_view trafficLevelKey = "traffic_notified_level";

    // What later parts of the application plug in; each may be left empty.
    struct Hooks {
        // Removes the embedded web pages' cookies and storage (sign-out).
        std::function<QCoro::Task<>()> clearWebSession;
        // Fetches one flag image into the image store ahead of showing it (an image already held
        // or on its way is not fetched again).
        std::function<QCoro::Task<>(std::string address)> warmFlag;
        // What a fresh application configuration hands on, in this order, after the endpoints
        // and the service tunnels: the remote content (the reply's content entries), the update
        // gate, and the language packs (awaited). The first two go to the services' remote
        // content and update gate when left empty.
        std::function<void(const std::map<std::string, data::Json>& content)> replaceRemoteContent;
        std::function<void()> evaluateUpdateGate;
        std::function<QCoro::Task<>()> refreshLanguagePacks;
        // The computer's name as the subscription request reports it; the host name when empty.
        std::function<std::string()> deviceName;
        // The interfaces of other VPNs on this machine; CompetingVPN::detect() when empty.
        std::function<std::vector<std::string>()> detectCompetingVpn;
        // Whether the system resolver resolves a name (blocking; never on the main thread);
        // getaddrinfo when empty.
        std::function<bool(const std::string& host)> resolves;
    };

    // Starts no task and sends no request. The connection manager made here asks the daemon
    // for a tunnel still running from an earlier run.
    AppViewModel(AppServices& services, std::shared_ptr<vpn::DaemonClient> daemon,
                 std::shared_ptr<vpn::DaemonRegistrar> registrar, Hooks hooks = {},
                 QObject* parent = nullptr);
    ~AppViewModel() override;

    // ---- published values ----
    Phase phase() const { return phase_; }
    const data::SiteConfig& site() const { return site_; }
    QString siteId() const { return QString::fromStdString(site_.id); }
    const std::optional<data::Tokens>& tokens() const { return tokens_; }
    bool signedIn() const { return tokens_.has_value(); }
    const std::optional<data::Profile>& profile() const { return profile_; }
    const std::optional<data::SubscriptionResponse>& subscriptionData() const {
        return subscriptionData_;
    }
    bool hasSubscription() const { return subscriptionData_.has_value(); }
    const std::optional<std::string>& subscriptionGate() const { return subscriptionGate_; }
    const std::vector<data::Balance>& balances() const { return balances_; }
    const std::vector<data::Service>& services() const { return services_; }
    const std::vector<data::Purchase>& purchases() const { return purchases_; }
    const std::vector<data::Product>& products() const { return products_; }
    const std::optional<data::PersonalCoupon>& personalCoupon() const { return personalCoupon_; }
    const std::vector<data::DeviceEntry>& deviceList() const { return deviceList_; }
    const std::vector<data::AppNotification>& notifications() const { return notifications_; }
    const std::vector<data::CabinetNotification>& cabinetNotifications() const {
        return cabinetNotifications_;
    }
    qint64 cabinetUnread() const { return cabinetUnread_; }
    const data::SplitTunnel& splitTunnel() const { return splitTunnel_; }
    const std::string& appliedSplitFingerprint() const { return appliedSplitFingerprint_; }
    const std::vector<std::string>& competingVpn() const { return competingVpn_; }
    const std::vector<std::string>& competingVpnMuted() const { return competingVpnMuted_; }
    bool offline() const { return offline_; }
    bool revalidating() const { return revalidating_; }
    bool refreshing() const { return refreshing_; }
    const std::optional<std::string>& selectedServerId() const { return selectedServerId_; }
    const std::optional<std::string>& externalIP() const { return externalIP_; }
    bool connectionBroken() const { return connectionBroken_; }
    bool dnsBroken() const { return dnsBroken_; }
    bool connectionVerifying() const { return connectionVerifying_; }
    const std::optional<ToastMessage>& toast() const { return toast_; }
    bool authStartAtLogin() const { return authStartAtLogin_; }
    void setAuthStartAtLogin(bool value);
    std::int64_t stopRequests() const { return stopRequests_; }

    vpn::VpnManager& vpn() { return *vpn_; }
    vpn::VpnManager* vpnObject() { return vpn_.get(); }

    // ---- setters with side effects ----
    // Remembers a catalogue site's snapshot.
    void setSite(data::SiteConfig site);
    // A saved server choice follows the ids of the new list.
    void setSubscriptionData(std::optional<data::SubscriptionResponse> value);
    // Going offline adds a journal entry.
    void setOffline(bool value);

    // ---- transient message ----
    void showToast(ToastMessage::Kind kind, QString text);
    Q_INVOKABLE void dismissToast();

    // ---- start-up, tokens, caches ----
    // Decides between sign-in, main (online or from the cache) and the session-error screen.
    QCoro::Task<> bootstrap();
    Q_INVOKABLE void startBootstrap();
    // The current access token, refreshed when it expires within 60 s; callers that overlap
    // share one refresh. "not_logged_in" without a session.
    QCoro::Task<data::ApiResult<std::string>> validAccessToken();
    void primeFromCache();

    // ---- sign-in and sign-out ----
    // Nothing on success, else the error code to show.
    QCoro::Task<std::optional<std::string>> completeOAuth(data::PkceRequest pkce, std::string code);
    // Returns at once; the sign-out goes on in a task and ends in phase Auth.
    Q_INVOKABLE void logout(bool clearRemote);
    void finishLogout();
    void migrateSelectedServer();

    // ---- refreshes and loads ----
    QCoro::Task<> refreshAll();
    QCoro::Task<> refreshBalance();
    QCoro::Task<> refreshServices();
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

    // ---- poll loops and refreshes ----
    // The three loops ("subscription", "balance", "app_config"), each sleeping first; a second
    // call restarts them.
    void startPolling();
    void stopPolling();
    // The subscription period, shortened as a limited trial's traffic runs out.
    std::int64_t trafficAwarePollSeconds(std::int64_t base) const;
    // A loop's next sleep in seconds, and its configured value (at most 0: the action is off).
    struct PollSchedule {
        std::int64_t configured;
        std::int64_t period;
        bool operator==(const PollSchedule&) const = default;
    };
    PollSchedule pollSchedule(std::string_view key, std::int64_t defaultSec) const;
    // The main window came to the foreground: the tunnel watch runs again while connected, and the
    // account is refreshed at most once a minute while online.
    Q_INVOKABLE void onForeground();
    // The user asked for a refresh; a second one while it runs is dropped.
    QCoro::Task<> refreshAllInteractive();
    Q_INVOKABLE void startRefreshAllInteractive();
    QCoro::Task<> refreshAppConfig();

    // ---- subscription ----
    // Fetches the subscription and turns every outcome into state: the gate, a sign-out,
    // offline with the cached subscription, or a message.
    QCoro::Task<> refreshSubscription();
    // While connected and the backend cannot be reached: keeps the token current; always false.
    QCoro::Task<bool> applySubscriptionFromExtension();

    // ---- notices and account messages ----
    void rebuildNotifications();
    Q_INVOKABLE void markNotificationRead(const QString& id);
    // Every in-app notice read at once (the notifications sheet's read-all).
    void markAllNotificationsRead();
    qint64 unreadCount() const;
    // The site id, ":" and the profile's e-mail in lower case; absent without an e-mail.
    std::optional<std::string> cabinetOwner() const;
    QCoro::Task<> pollCabinetNotifications();
    // Every message when `ids` is absent.
    QCoro::Task<> markCabinetRead(std::optional<std::vector<std::int64_t>> ids);

    // ---- connection ----
    static constexpr std::string_view dnsResolverKey = "dns_resolver_id";
    static constexpr std::string_view portHoppingKey = "port_hopping";
    // The name the DNS check resolves; a setting so that a network that blocks it can use
    // another.
    static constexpr std::string_view dnsCheckHostKey = "dns_check_host";
    static constexpr std::string_view defaultDnsCheckHost = "dns.google";
    // The only producer of tunnel configurations: every restart ends in a fresh connect().
    QCoro::Task<> connect();
    Q_INVOKABLE void startConnect();
    // The user's stop: every connect path still waiting gives up.
    Q_INVOKABLE void disconnect();
    // Stores the choice (absent: Automatic) and switches a running tunnel to it.
    void selectServer(std::optional<std::string> id);
    // Stores the choice for the next connection only: a running tunnel keeps its server.
    void storeServerChoice(std::optional<std::string> id);
    Q_INVOKABLE void selectServerId(const QString& id);
    QCoro::Task<> restartTunnelKeepingSwitching();
    QCoro::Task<> reconnectTunnel();
    Q_INVOKABLE void startReconnectTunnel();
    // Fetches a subscription's flag images ahead of showing them; returns at once.
    void warmFlags(const data::SubscriptionResponse& subscription);
    // The flag image addresses of a subscription's servers, in their order: https only, or a
    // path joined to the backend base.
    static std::vector<std::string> flagAddresses(const data::SubscriptionResponse& subscription);

    // ---- tunnel settings and competing VPNs ----
    QCoro::Task<> applySplitTunnel(data::SplitTunnel split);
    Q_INVOKABLE void setPortHopping(bool on);
    Q_INVOKABLE void setDnsResolver(const QString& id);
    // For the next connection only: a running tunnel keeps what it was built with.
    void storeDnsResolver(const std::string& id);
    void storePortHopping(bool on);
    std::string dnsResolverId() const;
    bool portHopping() const;
    bool showsCompetingVpnBanner() const;
    Q_INVOKABLE void checkCompetingVpn();
    Q_INVOKABLE void muteCompetingVpn();
    // The stored mute list, cleaned of remarks (written back when cleaning changed it).
    static std::vector<std::string> loadCompetingVpnMuted(data::KeyValueStore& settings);

    // ---- tunnel health and exit address ----
    void ensureTunnelWatch();
    // The main window went to the background: the watch stops until a return to the foreground,
    // a connect or an exit-address lookup starts it again.
    Q_INVOKABLE void onBackground();
    // Logs whether names resolve through the tunnel; `context` goes into the line. Writes
    // nothing once `cancel` is cancelled or the tunnel is no longer connected.
    QCoro::Task<> logDnsHealth(std::string context, core::CancelToken cancel = {});
    // One lookup sequence of the exit address; returns when it has ended or was cancelled.
    QCoro::Task<> updateExternalIP();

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
    Q_INVOKABLE QString payTitle(double amount, const QString& currency,
                                 const QVariant& creditApplied = {}) const;

signals:
    // After any published value changed, following its own signal.
    void changed();
    // A value the derived texts read changed (account data, site, server choice, language).
    void accountChanged();
    void phaseChanged();
    void siteChanged();
    void tokensChanged();
    void profileChanged();
    void subscriptionDataChanged();
    void subscriptionGateChanged();
    void balancesChanged();
    void servicesChanged();
    void purchasesChanged();
    void productsChanged();
    void personalCouponChanged();
    void deviceListChanged();
    void notificationsChanged();
    void cabinetNotificationsChanged();
    void cabinetUnreadChanged();
    void splitTunnelChanged();
    void competingVpnChanged();
    void competingVpnMutedChanged();
    // Either list changed: the banner may come or go.
    void competingVpnBannerChanged();
    void offlineChanged();
    void revalidatingChanged();
    void refreshingChanged();
    void selectedServerIdChanged();
    void externalIPChanged();
    void connectionBrokenChanged();
    void dnsBrokenChanged();
    void connectionVerifyingChanged();
    void toastChanged();
    void authStartAtLoginChanged();
    void unreadCountChanged();
    // "dns_resolver_id" or "port_hopping" changed.
    void tunnelSettingsChanged();
    // The API client found the tunnel carrying no traffic (queued to the main loop).
    void tunnelCarriesNoTraffic();

private:
    // The session a reply belongs to: raised at every sign-out and every completed sign-in.
    using Generation = std::uint64_t;

    // Qt-facing forms of the values above.
    QVariantMap profileValue() const;
    QVariantMap subscriptionValue() const;
    QString subscriptionGateText() const;
    QVariantList balancesValue() const;
    QVariantList servicesValue() const;
    QVariantList purchasesValue() const;
    QVariantList productsValue() const;
    QVariantMap personalCouponValue() const;
    QVariantList deviceListValue() const;
    QVariantList notificationsValue() const;
    QVariantList cabinetNotificationsValue() const;
    QVariantMap splitTunnelValue() const;
    QStringList competingVpnValue() const;
    QStringList competingVpnMutedValue() const;
    QString selectedServerIdText() const;
    QString externalIPText() const;
    QVariant toastValue() const;
    QVariantList selectableServersValue() const;
    QString accountCurrencyText() const;
    QString catalogCurrencyText() const;
    QVariantList shownBalancesValue() const;
    QString zeroBalanceCurrencyText() const;
    QVariantMap activeServiceValue() const;
    QString footerPlanLabelText() const;
    QString footerPlanValueText() const;
    QString footerPlanA11yText() const;
    QString trafficGateTitleText() const;
    QString trafficGateTextText() const;
    QString footerDevicesValueText() const;
    QString selectedServerHopPortsText() const;
    QString dnsResolverIdText() const;

    template <class T>
    void publish(T& field, T value, void (AppViewModel::*signal)(), bool account = false);
    void setPhase(Phase value);
    void setTokens(std::optional<data::Tokens> value);
    void setProfile(std::optional<data::Profile> value);
    void setSubscriptionGate(std::optional<std::string> value);
    void setBalances(std::vector<data::Balance> value);
    void setServices(std::vector<data::Service> value);
    void setPurchases(std::vector<data::Purchase> value);
    void setSelectedServerId(std::optional<std::string> value);
    void setRevalidating(bool value);

    // Whether a reply that the caller awaited since `generation` may still be written.
    bool current(Generation generation) const;
    bool currentInMain(Generation generation) const;
    QCoro::Task<data::ApiResult<data::Tokens>> refreshTokensOnce(data::SiteConfig site,
                                                                 std::string refreshToken,
                                                                 Generation generation);
    // One cached-list load: the member and its cache, or the cache when the member is empty.
    template <class T, class Fetch, class Save, class Load>
    QCoro::Task<> loadCachedList(Fetch fetch, std::vector<T> AppViewModel::*member,
                                 void (AppViewModel::*setter)(std::vector<T>), Save save,
                                 Load load);
    QCoro::Task<> signOut();
    QCoro::Task<> waitUntilDisconnected(int checks);
    QCoro::Task<> hideToastLater(core::CancelToken token);

    // One poll loop: sleeps its period, then acts when its configured value allows.
    QCoro::Task<> pollLoop(std::string key, std::int64_t defaultSec, core::CancelToken cancel,
                           std::function<QCoro::Task<>()> action);
    // The loop's value under "polling" in the stored configuration, else `defaultSec`.
    std::int64_t configuredPollSeconds(std::string_view key, std::int64_t defaultSec) const;
    QCoro::Task<> foregroundRefresh();
    void checkTrafficThresholds();
    QCoro::Task<> endTunnelForSubscription(std::string reason);
    // The outcome of an error of the subscription refresh.
    QCoro::Task<> subscriptionFailed(data::ApiError error);
    void announceCabinet(std::vector<data::CabinetNotification> list);
    void setNotifications(std::vector<data::AppNotification> value);
    void setCabinetNotifications(std::vector<data::CabinetNotification> value);
    void setCabinetUnread(qint64 value);
    void setDeviceList(std::vector<data::DeviceEntry> value);
    void setRefreshing(bool value);
    // Posted without waiting for the service; nothing when the application has none.
    void notify(UserNotification notification);
    QCoro::Task<> notifyAndWait(UserNotification notification);
    void endVerifying();
    void beginVerifying();
    void noteTunnelCarriesNoTraffic();
    // True when a reload was started.
    bool autoReloadTunnel(std::string reason);
    QCoro::Task<> reloadTunnel(std::string reason);
    // A stored setting differs from what the running tunnel was built with.
    bool tunnelSettingsDiffer() const;
    // The settings restart: switching raised, the tunnel rebuilt, the exit address looked up.
    QCoro::Task<> restartForSettings();
    QCoro::Task<> switchServer();
    // The journal's name for a server choice: its event name, "Automatic" when none matches.
    std::string eventNameOf(const std::optional<std::string>& id) const;
    QCoro::Task<> exitAddressSequence(core::CancelToken cancel);
    bool tunnelConnected() const;
    // Whether a name resolves within `timeout`, looked up off the main thread.
    QCoro::Task<bool> dnsWorks(std::chrono::milliseconds timeout);
    QCoro::Task<> noteConnected(std::string exitIP);
    QCoro::Task<> tunnelWatch(core::CancelToken cancel);
    // What the watch does after its second miss in a row and after each further one.
    QCoro::Task<> watchMissedTwice(std::int64_t& misses, core::CancelToken cancel);
    void setExternalIP(std::optional<std::string> value);
    void setConnectionBroken(bool value);
    void setDnsBroken(bool value);
    void setConnectionVerifying(bool value);
    void setCompetingVpn(std::vector<std::string> value);
    void setCompetingVpnMuted(std::vector<std::string> value);
    void setSplitTunnelValue(data::SplitTunnel value);

    AppServices& app_;
    Hooks hooks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    Phase phase_ = Phase::CheckingSession;
    data::SiteConfig site_;
    std::optional<data::Tokens> tokens_;
    std::optional<data::Profile> profile_;
    std::optional<data::SubscriptionResponse> subscriptionData_;
    std::optional<std::string> subscriptionGate_;
    std::vector<data::Balance> balances_;
    std::vector<data::Service> services_;
    std::vector<data::Purchase> purchases_;
    std::vector<data::Product> products_;
    std::optional<data::PersonalCoupon> personalCoupon_;
    std::vector<data::DeviceEntry> deviceList_;
    std::vector<data::AppNotification> notifications_;
    std::vector<data::CabinetNotification> cabinetNotifications_;
    qint64 cabinetUnread_ = 0;
    data::SplitTunnel splitTunnel_;
    std::string appliedSplitFingerprint_;
    std::vector<std::string> competingVpn_;
    std::vector<std::string> competingVpnMuted_;
    bool offline_ = false;
    bool revalidating_ = false;
    bool refreshing_ = false;
    std::vector<core::CancelToken> pollTasks_;
    core::Clock::TimePoint lastForegroundRefresh_ = core::Clock::TimePoint::min();
    std::unique_ptr<vpn::VpnManager> vpn_;
    std::optional<std::string> selectedServerId_;
    std::optional<std::string> externalIP_;
    bool connectionBroken_ = false;
    bool dnsBroken_ = false;
    bool connectionVerifying_ = false;
    std::optional<core::CancelToken> verifyDeadlineTask_;
    std::optional<core::CancelToken> tunnelWatchTask_;
    std::optional<ToastMessage> toast_;
    std::optional<core::CancelToken> toastTask_;
    std::vector<core::Clock::TimePoint> noTrafficSignals_;
    core::Clock::TimePoint lastAutoReload_ = core::Clock::TimePoint::min();
    bool authStartAtLogin_ = false;
    std::int64_t stopRequests_ = 0;
    // Restarts under way; only the last one to end lowers `switching`.
    int restartsRunning_ = 0;
    std::optional<core::CancelToken> ipTask_;
    bool pendingConnectedEvent_ = false;
    // Cancelled when the object goes: waits that have no token of their own end at once.
    core::CancelToken lifetime_;
    // What the last configuration was built with, besides the split fingerprint.
    std::string appliedDnsId_;
    bool appliedPortHopping_ = false;
    // Outbound keys naming local files, each written to the log once.
    std::set<std::string> droppedKeysLogged_;

    Generation generation_ = 0;
    // Counted so that a refresh the user started can tell how its parts went.
    std::uint64_t subscriptionSuccesses_ = 0;
    std::uint64_t errorToasts_ = 0;
    // The token refresh in flight, which every caller holding its refresh token awaits.
    struct TokenRefresh {
        std::string refreshToken;
        core::Completion<data::ApiResult<data::Tokens>> done;
    };
    std::optional<TokenRefresh> tokenRefresh_;
};

// Every part of the state object publishes this way: store, then its signal, then changed().
template <class T>
inline void AppViewModel::publish(T& field, T value, void (AppViewModel::*signal)(), bool account) {
    field = std::move(value);
    emit(this->*signal)();
    if (account) emit accountChanged();
    emit changed();
}

}  // namespace nimbra::app

Q_DECLARE_METATYPE(nimbra::app::ToastMessage)
