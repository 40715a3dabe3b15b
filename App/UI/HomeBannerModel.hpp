#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractListModel>
#include <QColor>
#include <QString>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/Subscription.hpp"
#include "App/Data/RemoteContent.hpp"
#include "App/State/AccountRefresh.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/CompetingVpnWatch.hpp"
#include "App/State/ConnectionController.hpp"
#include "App/State/Texts.hpp"
#include "App/State/TunnelHealth.hpp"
#include "App/VPN/Connection.hpp"
#include "App/VPN/VpnManager.hpp"

namespace nimbra::app {

class AppServices;
class LinkOpener;
class MainNavigation;

// The banners of the home screen, in their fixed order, and the rules behind each one.
enum class BannerKind {
    Server,              // 0: the server's own banner
    Update,              // 1
    CompetingVpn,        // 2
    KillSwitchGate,      // 3: the tunnel is held after the subscription ended
    KillSwitchHolding,   // 3: the kill switch holds without a tunnel
    Failure,             // 4
    TunnelDead,          // 5
    NoSubscription,      // 6
    UnpaidSubscription,  // 7
    Traffic,             // 8
    DevicesOverLimit,    // 9
    DeviceLimit,         // 10
    Offline,             // 11
    PendingPayment,      // 12
    Renewal,             // 12
};
// The name QML and the actions use ("server", "update", "competingVpn", …).
std::string_view bannerKindName(BannerKind kind);
std::optional<BannerKind> bannerKindNamed(std::string_view name);

enum class BannerAccent { Warning = 0, Error = 1, Info = 2 };
// The palette's colour of an accent, as QML draws it.
QColor bannerAccentColor(BannerAccent accent);

struct HomeBannerRow {
    BannerKind kind = BannerKind::Offline;
    int slot = 0;
    std::string icon;
    BannerAccent accent = BannerAccent::Warning;
    std::string title;
    std::string subtitle;
    std::optional<std::string> actionTitle;
    bool actionNeutral = false;
    std::optional<std::string> secondaryTitle;
    // The server banner the card is drawn from (slot 0 only).
    std::optional<data::RemoteContent::Banner> server;
    bool operator==(const HomeBannerRow&) const = default;
};

// Everything the banners are decided from, read from the state at one moment.
struct BannerInputs {
    std::optional<data::RemoteContent::Banner> serverBanner;
    // The version the update banner names (updateVersion()).
    std::optional<std::string> updateVersion;
    bool showsCompetingVpn = false;
    std::vector<std::string> competingVpn;
    bool heldBySubscription = false;
    bool killSwitchHolding = false;
    vpn::Connection::State state = vpn::Connection::State::Disconnected;
    std::string failureCode;
    bool connectionBroken = false;
    std::optional<std::string> subscriptionGate;
    bool trafficExhausted = false;
    std::string trafficGateTitle;
    std::string trafficGateText;
    bool devicesOverLimit = false;
    std::optional<data::DevicesCounter> devices;
    bool offline = false;
    bool revalidating = false;
    // The backend's host, as the offline banner names it.
    std::string backendHost;
    std::optional<data::UnpaidInvoice> unpaidInvoice;
    std::optional<data::RenewalInfo> renewal;
    // The pay buttons' texts for the invoice and the renewal.
    std::string unpaidPayTitle;
    std::string renewalPayTitle;
};

// The banners to show, top to bottom.
std::vector<HomeBannerRow> homeBanners(const BannerInputs& in,
                                       const data::LocalizationProvider& l10n);

// The failure banner's title and text keys for a connection failure code. Every code this
// system produces has its texts; any other gets the generic ones. The attempt's toast says the
// same title (connectFailureMessage()).
FailureKeys failedBannerKeys(std::string_view code);

// The plan the server's banners are picked for: "paid" for an active plan that is no trial and
// no gate, else "free".
std::string_view serverBannerPlan(bool gate, bool activeService, bool trialPlan);

// The updater's newer version; else, when an update is recommended, the version rule's.
std::optional<std::string> updateVersion(
    const std::optional<std::string>& available, bool recommended,
    const std::optional<data::RemoteContent::VersionRule>& rule);

// The invoice a cancellation would drop, with the bonus credit it gives back (0 without one).
struct BonusCancel {
    std::string id;
    double credit = 0;
    std::string currency;
    bool operator==(const BonusCancel&) const = default;
};
// The confirmation asked before every cancellation. The message names the returned bonus only
// when one over 0.009 comes back; otherwise it is empty.
struct CancelAlert {
    std::string title;
    std::string message;
    std::string confirmTitle;
    std::string keepTitle;
    bool operator==(const CancelAlert&) const = default;
};
CancelAlert cancelAlert(const BonusCancel& cancel, const data::LocalizationProvider& l10n);
// A bonus credit counts from above 0.009.
bool carriesBonus(std::optional<double> credit);

// The devices half's spoken value.
std::string footerDevicesA11y(const std::optional<data::DevicesCounter>& devices, bool overLimit,
                              const std::string& footerDevicesValue,
                              const data::LocalizationProvider& l10n);

// The home screen's banner stack as a list model in slot order, its footer and the
// invoice-cancel confirmation. Every value is recomputed from the state on each change; the
// actions call the state object, the navigation, the link rule or the signals below. Main thread
// only.
class HomeBannerModel : public QAbstractListModel {
    Q_OBJECT
    // The footer's two halves; the values show shimmer bars while `footerLoading`.
    Q_PROPERTY(bool footerLoading READ footerLoading NOTIFY footerChanged)
    Q_PROPERTY(QString planIcon READ planIcon NOTIFY footerChanged)
    Q_PROPERTY(QString planCaption READ planCaption NOTIFY footerChanged)
    Q_PROPERTY(QString planValue READ planValue NOTIFY footerChanged)
    Q_PROPERTY(QString planA11yLabel READ planA11yLabel NOTIFY footerChanged)
    Q_PROPERTY(QString devicesCaption READ devicesCaption NOTIFY footerChanged)
    Q_PROPERTY(QString devicesValue READ devicesValue NOTIFY footerChanged)
    Q_PROPERTY(QString devicesA11yLabel READ devicesA11yLabel NOTIFY footerChanged)
    // The devices value is drawn in the error colour while true.
    Q_PROPERTY(bool devicesOverLimit READ devicesOverLimit NOTIFY footerChanged)
    // The invoice-cancel confirmation, shown while `cancelAlertShown`.
    Q_PROPERTY(bool cancelAlertShown READ cancelAlertShown NOTIFY cancelAlertChanged)
    Q_PROPERTY(QString cancelAlertTitle READ cancelAlertTitle NOTIFY cancelAlertChanged)
    Q_PROPERTY(QString cancelAlertMessage READ cancelAlertMessage NOTIFY cancelAlertChanged)
    Q_PROPERTY(QString cancelAlertConfirm READ cancelAlertConfirm NOTIFY cancelAlertChanged)
    Q_PROPERTY(QString cancelAlertKeep READ cancelAlertKeep NOTIFY cancelAlertChanged)

public:
    // The parts of the application state this model reads and drives.
    struct Parts {
        vpn::VpnManager& vpn;
        AccountStore& account;
        AccountRefresh& refresh;
        TunnelHealth& health;
        ConnectionController& connection;
        CompetingVpnWatch& competingVpn;

        // Taken by name from whatever holds them (the application state).
        template <class State>
        static Parts from(State& s) {
            return {s.vpn(), s.account, s.refresh, s.health, s.connection, s.competingVpn};
        }
    };

    enum Role {
        KindRole = Qt::UserRole + 1,  // "kind": bannerKindName()
        SlotRole,                     // "slot"
        IconRole,                     // "icon": "sf:" and a symbol name, else an asset name
        AccentRole,                   // "accent": bannerAccentColor()
        TitleRole,                    // "title"
        SubtitleRole,                 // "subtitle"
        ActionTitleRole,              // "actionTitle": empty without an inline button
        ActionNeutralRole,            // "actionNeutral"
        SecondaryTitleRole,           // "secondaryTitle": empty without a second button
        // The server banner card's inputs (slot 0): "bannerKind" ("info", "promo", "warning"),
        // "bannerAction" ("url", "tariffs", "update", "none"), "dismissible".
        BannerKindRole,
        BannerActionRole,
        DismissibleRole,
    };

    struct Hooks {
        // The updater's newer version; none when empty.
        std::function<std::optional<std::string>()> availableVersion;
        // The updater's check the user asked for.
        std::function<void()> checkForUpdates;
    };

    HomeBannerModel(Parts parts, AppServices& services, MainNavigation& navigation,
                    LinkOpener& links, Hooks hooks, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<HomeBannerRow>& rows() const { return rows_; }
    BannerInputs inputs() const;
    const std::optional<BonusCancel>& cancelConfirm() const { return cancelConfirm_; }

    bool footerLoading() const;
    QString planIcon() const;
    QString planCaption() const;
    QString planValue() const;
    QString planA11yLabel() const;
    QString devicesCaption() const;
    QString devicesValue() const;
    QString devicesA11yLabel() const;
    bool devicesOverLimit() const;
    bool cancelAlertShown() const { return cancelConfirm_.has_value(); }
    QString cancelAlertTitle() const;
    QString cancelAlertMessage() const;
    QString cancelAlertConfirm() const;
    QString cancelAlertKeep() const;

    // A banner's inline button, its second button (the pending payment's cancel) and the server
    // banner's hide button. A kind that is not shown does nothing.
    Q_INVOKABLE void act(const QString& kind);
    Q_INVOKABLE void actSecondary(const QString& kind);
    Q_INVOKABLE void dismiss(const QString& kind);
    // The footer halves.
    Q_INVOKABLE void openPlan();
    Q_INVOKABLE void openDevices();
    // The confirmation's buttons: cancel the invoice, or keep it (also Return and closing).
    Q_INVOKABLE void confirmCancel();
    Q_INVOKABLE void keepInvoice();
    // Recomputes everything (the updater's version changed).
    Q_INVOKABLE void refresh();

signals:
    void footerChanged();
    void cancelAlertChanged();
    // The billing flow is to offer the payment of this invoice.
    void paymentRequested(const QString& invoiceId, double amount, const QString& currency);

private:
    std::optional<HomeBannerRow> shownRow(const QString& kind) const;
    void setCancelConfirm(std::optional<BonusCancel> value);
    std::optional<CancelAlert> alert() const;

    Parts parts_;
    AppServices& services_;
    MainNavigation& navigation_;
    LinkOpener& links_;
    Hooks hooks_;
    std::vector<HomeBannerRow> rows_;
    std::optional<BonusCancel> cancelConfirm_;
};

}  // namespace nimbra::app
