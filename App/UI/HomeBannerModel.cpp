/*
 * Decides which notices a home screen shows, in what order, and what their buttons do. Signals
 * from the account, the VPN, the tunnel health, remote content and the update gate lead to one
 * refresh, which takes a snapshot of the inputs, passes it to a pure function and resets the list
 * only if the rows differ. A click comes back as a banner's name; the rows are worked out again
 * and the click counts only if that banner still applies. Cancelling an invoice takes two steps
 * through a stored record that feeds the alert. The footer texts are read straight from the
 * account.
 */
#include "App/UI/HomeBannerModel.hpp"

#include <array>
#include <initializer_list>

#include "App/AppServices.hpp"
#include "App/Data/Models/DisplayText.hpp"
#include "App/Design/Palette.hpp"
#include "App/UI/HomeRules.hpp"
#include "App/UI/LinkOpening.hpp"
#include "App/UI/MainNavigation.hpp"

namespace nimbra::app {

QColor bannerAccentColor(BannerAccent accent) {
    switch (accent) {
        case BannerAccent::Warning:
            return design::Palette::warning;
        case BannerAccent::Error:
            return design::Palette::error;
        case BannerAccent::Info:
            break;
    }
    return design::Palette::tint;
}

using State = vpn::Connection::State;
using home::formatted;

namespace {

// Read in both directions: list rows carry the name, and a click brings it back to be turned into
// the kind. A kind missing here would show with an empty name, and its buttons would find no row.
constexpr std::array<std::pair<BannerKind, std::string_view>, 15> kindNames{{
    {BannerKind::Server, "server"},
    {BannerKind::Update, "update"},
    {BannerKind::CompetingVpn, "competingVpn"},
    {BannerKind::KillSwitchGate, "killSwitchGate"},
    {BannerKind::KillSwitchHolding, "killSwitchHolding"},
    {BannerKind::Failure, "failure"},
    {BannerKind::TunnelDead, "tunnelDead"},
    {BannerKind::NoSubscription, "noSubscription"},
    {BannerKind::UnpaidSubscription, "unpaidSubscription"},
    {BannerKind::Traffic, "traffic"},
    {BannerKind::DevicesOverLimit, "devicesOverLimit"},
    {BannerKind::DeviceLimit, "deviceLimit"},
    {BannerKind::Offline, "offline"},
    {BannerKind::PendingPayment, "pendingPayment"},
    {BannerKind::Renewal, "renewal"},
}};

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
    std::string out;
    for (const auto& name : names) {
        // The separator depends on what is already written, so {"A", "B"} gives "A, B" and a
        // single name stands alone.
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

// Fills what the banners have in common. The second button and the server's own banner stay empty
// unless the caller sets them.
HomeBannerRow row(BannerKind kind, int slot, std::string icon, BannerAccent accent,
                  std::string title, std::string subtitle, std::optional<std::string> action,
                  bool neutral) {
    HomeBannerRow out;
    out.kind = kind;
    out.slot = slot;
    out.icon = std::move(icon);
    out.accent = accent;
    out.title = std::move(title);
    out.subtitle = std::move(subtitle);
    out.actionTitle = std::move(action);
    out.actionNeutral = neutral;
    return out;
}

std::string_view serverKindName(data::RemoteContent::Banner::Kind kind) {
    using K = data::RemoteContent::Banner::Kind;
    return kind == K::promo ? "promo" : kind == K::warning ? "warning" : "info";
}

std::string_view serverActionName(data::RemoteContent::Banner::Action::Type type) {
    using T = data::RemoteContent::Banner::Action::Type;
    switch (type) {
        case T::url:
            return "url";
        case T::tariffs:
            return "tariffs";
        case T::update:
            return "update";
        case T::none:
            break;
    }
    return "none";
}

QString qtext(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

std::string_view bannerKindName(BannerKind kind) {
    for (const auto& [k, name] : kindNames)
        if (k == kind) return name;
    return {};
}

std::optional<BannerKind> bannerKindNamed(std::string_view name) {
    for (const auto& [k, n] : kindNames)
        if (n == name) return k;
    return std::nullopt;
}

FailureKeys failedBannerKeys(std::string_view code) {
    return connectFailureKeys(code);
}

// A gate wins over the rest: even an active paid service then counts as "free". Without one, an
// active service on a trial plan is "free" too, and only an active one off trial is "paid".
std::string_view serverBannerPlan(bool gate, bool activeService, bool trialPlan) {
    if (gate) return "free";
    return activeService && !trialPlan ? "paid" : "free";
}

std::optional<std::string> updateVersion(
    const std::optional<std::string>& available, bool recommended,
    const std::optional<data::RemoteContent::VersionRule>& rule) {
    // A version already found wins, even over a higher one in the rule. The rule's version serves
    // only when the gate recommends updating; with neither there is no banner.
    if (available) return available;
    if (recommended && rule && rule->recommended) return rule->recommended;
    return std::nullopt;
}

// Pure: the rows depend only on the inputs and the texts, so the list and a later click judge by
// the same rules. Rows are appended in slot order and nothing sorts them, so a new block must
// stand where its slot falls. Slots 3 and 12 are each shared by two banners that exclude one
// another. A broken tunnel together with exhausted traffic, for example, gives two rows with slots
// 5 and 8.
std::vector<HomeBannerRow> homeBanners(const BannerInputs& in,
                                       const data::LocalizationProvider& l10n) {
    const auto t = [&](std::string_view key) { return l10n.string(key); };
    std::vector<HomeBannerRow> out;

    if (in.serverBanner) {
        const auto& banner = *in.serverBanner;
        auto server = row(BannerKind::Server, 0, {}, BannerAccent::Info, banner.title,
                          banner.text.value_or(""), banner.actionLabel, false);
        // The whole banner goes with the row, so act() and dismiss() read the action and the id
        // from the same row they have just checked.
        server.server = banner;
        out.push_back(std::move(server));
    }
    if (in.updateVersion) {
        out.push_back(row(BannerKind::Update, 1, "sf:arrow.down.circle", BannerAccent::Info,
                          formatted(l10n, "banner_update_title", {*in.updateVersion}),
                          t("banner_update_text"), t("banner_update_action"), false));
    }
    if (in.showsCompetingVpn) {
        out.push_back(row(BannerKind::CompetingVpn, 2, "sf:exclamationmark.triangle",
                          BannerAccent::Warning, t("banner_competing_title"),
                          formatted(l10n, "banner_competing_text", {joined(in.competingVpn, ", ")}),
                          t("banner_competing_hide"), true));
    }
    // Being held by the subscription takes precedence, since both use slot 3. The choice also
    // matters to act(): this button turns the kill switch setting off, while the other one only
    // disconnects.
    if (in.heldBySubscription) {
        out.push_back(row(BannerKind::KillSwitchGate, 3, "sf:lock.shield", BannerAccent::Warning,
                          t("gate_kill_switch_title"), t("gate_kill_switch_sub"),
                          t("gate_kill_switch_action"), true));
    } else if (in.killSwitchHolding) {
        out.push_back(row(BannerKind::KillSwitchHolding, 3, "sf:lock.shield", BannerAccent::Warning,
                          t("banner_ks_holding_title"), t("banner_ks_holding_text"),
                          t("banner_ks_holding_action"), true));
    }
    if (in.state == State::Failed) {
        const auto keys = failedBannerKeys(in.failureCode);
        out.push_back(row(BannerKind::Failure, 4, "sf:exclamationmark.circle", BannerAccent::Error,
                          t(keys.title), t(keys.text), t("btn_retry"), true));
    }
    // A broken mark is ignored unless the VPN counts as connected, so this row cannot stand beside
    // the failure banner.
    if (in.connectionBroken && in.state == State::Connected) {
        out.push_back(row(BannerKind::TunnelDead, 5, "sf:wifi.exclamationmark", BannerAccent::Error,
                          t("banner_tunnel_dead_title"), t("banner_tunnel_dead_text"),
                          t("btn_reconnect"), false));
    }
    // The gate is optional, and an empty one equals no text. As it holds a single value, at most
    // one of the three gate banners shows.
    if (in.subscriptionGate == "no_subscription") {
        out.push_back(row(BannerKind::NoSubscription, 6, "sf:exclamationmark.triangle",
                          BannerAccent::Warning, t("banner_no_sub_title"), t("banner_no_sub_text"),
                          t("banner_no_sub_action"), false));
    }
    if (in.subscriptionGate == "subscription_unpaid") {
        out.push_back(row(BannerKind::UnpaidSubscription, 7, "sf:exclamationmark.triangle",
                          BannerAccent::Warning, t("banner_unpaid_title"), t("banner_unpaid_text"),
                          t("banner_unpaid_action"), false));
    }
    if (in.trafficExhausted) {
        // These texts come ready from the account; inputs() fills them only when the traffic is
        // used up.
        out.push_back(row(BannerKind::Traffic, 8, "solar-chart", BannerAccent::Warning,
                          in.trafficGateTitle, in.trafficGateText, t("banner_no_sub_action"),
                          false));
    }
    // The text quotes both numbers, such as 6 and 5, so without a counter the banner is left out
    // even if the account reports too many devices.
    if (in.devicesOverLimit && in.devices) {
        out.push_back(
            row(BannerKind::DevicesOverLimit, 9, "solar-iphone", BannerAccent::Warning,
                t("gate_devices_over_title"),
                formatted(l10n, "gate_devices_over_text", {in.devices->count, in.devices->limit}),
                t("footer_devices"), false));
    }
    if (in.subscriptionGate == "device_limit_reached") {
        out.push_back(row(BannerKind::DeviceLimit, 10, "solar-iphone", BannerAccent::Warning,
                          t("banner_devices_title"), t("banner_devices_text"),
                          t("banner_devices_action"), false));
    }
    // A running revalidation holds the notice back; it appears once that has ended with the
    // account still offline.
    if (in.offline && !in.revalidating) {
        out.push_back(row(BannerKind::Offline, 11, "sf:wifi.exclamationmark", BannerAccent::Warning,
                          t("banner_offline_title"),
                          formatted(l10n, "banner_offline_text", {in.backendHost}), std::nullopt,
                          false));
    }
    // Neither payment banner shows offline. An unpaid invoice hides the renewal, so the two do not
    // compete for slot 12.
    if (!in.offline && in.unpaidInvoice) {
        auto pending = row(BannerKind::PendingPayment, 12, "sf:creditcard", BannerAccent::Warning,
                           t("banner_pending_payment_title"), t("banner_pending_payment_text"),
                           in.unpaidPayTitle, false);
        pending.secondaryTitle = t("btn_cancel");
        out.push_back(std::move(pending));
    } else if (!in.offline && in.renewal) {
        out.push_back(
            row(BannerKind::Renewal, 12, "sf:calendar", BannerAccent::Warning,
                formatted(l10n, "banner_renewal_title", {data::shortDate(in.renewal->expiresAt)}),
                formatted(l10n, "banner_renewal_text",
                          {data::money(in.renewal->amount, in.renewal->currency)}),
                in.renewalPayTitle, false));
    }
    return out;
}

bool carriesBonus(std::optional<double> credit) {
    // Leaves out amounts that are zero but for rounding: 0.01 counts, 0.005 does not, nor does an
    // absent credit.
    return credit && *credit > 0.009;
}

CancelAlert cancelAlert(const BonusCancel& cancel, const data::LocalizationProvider& l10n) {
    CancelAlert alert{l10n.string("invoice_cancel_title"),
                      {},
                      l10n.string("invoice_cancel_confirm"),
                      l10n.string("invoice_cancel_keep")};
    // Without a bonus the message stays empty and the alert has only its title and buttons.
    if (carriesBonus(cancel.credit))
        alert.message = formatted(l10n, "invoice_cancel_bonus_back",
                                  {data::money(cancel.credit, cancel.currency)});
    return alert;
}

std::string footerDevicesA11y(const std::optional<data::DevicesCounter>& devices, bool overLimit,
                              const std::string& footerDevicesValue,
                              const data::LocalizationProvider& l10n) {
    // Without a counter there are no numbers to speak, so the value shown in the footer is used.
    if (!devices) return footerDevicesValue;
    std::string out = formatted(l10n, "a11y_devices_of", {devices->count, devices->limit});
    if (overLimit) out += ". " + l10n.string("gate_devices_over_title");
    return out;
}

// ---- the model -----------------------------------------------------------------------------

HomeBannerModel::HomeBannerModel(Parts parts, AppServices& services, MainNavigation& navigation,
                                 LinkOpener& links, Hooks hooks, QObject* parent)
    : QAbstractListModel(parent),
      parts_(parts),
      services_(services),
      navigation_(navigation),
      links_(links),
      hooks_(std::move(hooks)) {
    auto& vpn = parts_.vpn;
    connect(&parts_.account, &AccountStore::changed, this, &HomeBannerModel::refresh);
    connect(&parts_.health, &TunnelHealth::changed, this, &HomeBannerModel::refresh);
    connect(&parts_.competingVpn, &CompetingVpnWatch::changed, this, &HomeBannerModel::refresh);
    connect(&parts_.refresh, &AccountRefresh::changed, this, &HomeBannerModel::refresh);
    connect(&parts_.account, &AccountStore::accountChanged, this, &HomeBannerModel::refresh);
    connect(&services.localization, &data::Localization::codeChanged, this,
            &HomeBannerModel::refresh);
    for (const auto signal :
         {&vpn::VpnManager::stateChanged, &vpn::VpnManager::heldBySubscriptionChanged,
          &vpn::VpnManager::killSwitchHoldingChanged})
        connect(&vpn, signal, this, &HomeBannerModel::refresh);
    connect(&services.remoteContent, &data::RemoteContent::changed, this,
            &HomeBannerModel::refresh);
    connect(&services.updateGate, &data::UpdateGate::recommendedChanged, this,
            &HomeBannerModel::refresh);
    // Done last, since inputs() reads the members and hooks set above. No reset is announced
    // because no view can be attached yet.
    rows_ = homeBanners(inputs(), services.localization);
}

BannerInputs HomeBannerModel::inputs() const {
    auto& vpn = parts_.vpn;
    const auto& subscription = parts_.account.subscriptionData();
    const auto& l10n = services_.localization;
    BannerInputs in;
    const bool gate = parts_.account.subscriptionGate().has_value();
    const auto plan = serverBannerPlan(gate, parts_.account.activeService().has_value(),
                                       parts_.account.isTrialPlan());
    in.serverBanner = services_.remoteContent.currentBanner(plan, services_.clock.now());
    // The hook may be unset, which counts as no version found.
    in.updateVersion =
        updateVersion(hooks_.availableVersion ? hooks_.availableVersion() : std::nullopt,
                      services_.updateGate.recommended(), services_.remoteContent.versionRule());
    in.showsCompetingVpn = parts_.competingVpn.showsCompetingVpnBanner();
    in.competingVpn = parts_.competingVpn.competingVpn();
    in.heldBySubscription = vpn.heldBySubscription();
    in.killSwitchHolding = vpn.killSwitchHolding();
    in.state = vpn.connectionState();
    in.failureCode = vpn.state().code;
    in.connectionBroken = parts_.health.connectionBroken();
    in.subscriptionGate = parts_.account.subscriptionGate();
    in.trafficExhausted = parts_.account.trafficExhausted();
    if (in.trafficExhausted) {
        in.trafficGateTitle = parts_.account.trafficGateTitle();
        in.trafficGateText = parts_.account.trafficGateText();
    }
    in.devicesOverLimit = parts_.account.devicesOverLimit();
    in.offline = parts_.account.offline();
    in.revalidating = parts_.refresh.revalidating();
    in.backendHost = data::Endpoints::hostOf(services_.endpoints.backendBase());
    // Before there is subscription data the devices, the invoice and the renewal stay empty, and
    // their banners stay away with them.
    if (subscription) {
        in.devices = subscription->devices;
        in.unpaidInvoice = subscription->unpaidInvoice;
        in.renewal = subscription->renewal;
    }
    // Must follow the copy above: the title is made from the invoice stored in the inputs, the
    // same one the banner is decided by.
    if (in.unpaidInvoice)
        in.unpaidPayTitle =
            AccountTexts::payTitle(in.unpaidInvoice->amount, in.unpaidInvoice->currency,
                                   in.unpaidInvoice->creditApplied, l10n);
    if (in.renewal)
        in.renewalPayTitle = AccountTexts::payTitle(in.renewal->amount, in.renewal->currency,
                                                    in.renewal->creditApplied, l10n);
    return in;
}

void HomeBannerModel::refresh() {
    const auto in = inputs();
    // The alert belongs to the pending-payment banner: it goes when that banner or its invoice
    // does (paid or cancelled meanwhile), so no other invoice can be cancelled from it.
    if (cancelConfirm_ &&
        (in.offline || !in.unpaidInvoice || in.unpaidInvoice->invoiceId != cancelConfirm_->id))
        setCancelConfirm(std::nullopt);
    auto rows = homeBanners(in, services_.localization);
    // A signal may change nothing visible. Equal rows skip the reset, which would make a view
    // rebuild its delegates.
    if (rows != rows_) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    // Sent every time: the footer is read straight from the account and no old value is kept here
    // to compare with.
    emit footerChanged();
    // The text follows the language; the record stays until the alert closes.
    if (cancelConfirm_) emit cancelAlertChanged();
}

int HomeBannerModel::rowCount(const QModelIndex& parent) const {
    // A flat list: under a valid parent there are no rows, as Qt expects of list models.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HomeBannerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case KindRole:
            return qtext(bannerKindName(row.kind));
        case SlotRole:
            return row.slot;
        case IconRole:
            return QString::fromStdString(row.icon);
        case AccentRole:
            return bannerAccentColor(row.accent);
        case TitleRole:
            return QString::fromStdString(row.title);
        case SubtitleRole:
            return QString::fromStdString(row.subtitle);
        case ActionTitleRole:
            return QString::fromStdString(row.actionTitle.value_or(""));
        case ActionNeutralRole:
            return row.actionNeutral;
        case SecondaryTitleRole:
            return QString::fromStdString(row.secondaryTitle.value_or(""));
        case BannerKindRole:
            // Only the server row has a banner of its own; the rest answer with empty strings here
            // and with false for dismissible.
            return row.server ? qtext(serverKindName(row.server->kind)) : QString();
        case BannerActionRole:
            return row.server ? qtext(serverActionName(row.server->action.type)) : QString();
        case DismissibleRole:
            return row.server ? row.server->dismissible : false;
        default:
            return {};
    }
}

// Delegates bind to these names, so renaming one breaks the QML that uses it. A role needs both an
// entry here and a case in data().
QHash<int, QByteArray> HomeBannerModel::roleNames() const {
    return {
        {KindRole, "kind"},
        {SlotRole, "slot"},
        {IconRole, "icon"},
        {AccentRole, "accent"},
        {TitleRole, "title"},
        {SubtitleRole, "subtitle"},
        {ActionTitleRole, "actionTitle"},
        {ActionNeutralRole, "actionNeutral"},
        {SecondaryTitleRole, "secondaryTitle"},
        {BannerKindRole, "bannerKind"},
        {BannerActionRole, "bannerAction"},
        {DismissibleRole, "dismissible"},
    };
}

// Finds the banner a click names among those that apply right now. The row is returned as a copy,
// since the list it is taken from ends with the loop. Nothing comes back for an unknown name or a
// banner that has gone, and the callers then do nothing.
std::optional<HomeBannerRow> HomeBannerModel::shownRow(const QString& kind) const {
    const auto wanted = bannerKindNamed(kind.toStdString());
    if (!wanted) return std::nullopt;
    // Decided afresh: a click may race a change the list has not redrawn for.
    for (auto& row : homeBanners(inputs(), services_.localization))
        if (row.kind == *wanted) return row;
    return std::nullopt;
}

// Runs the main button of a banner. Because shownRow() has just confirmed the banner, the cases
// below use the data it rests on without checking again; code that could change the account must
// not be put between the two.
void HomeBannerModel::act(const QString& kind) {
    const auto row = shownRow(kind);
    if (!row) return;
    using Screen = MainNavigation::ProfileScreen;
    const auto& subscription = parts_.account.subscriptionData();
    switch (row->kind) {
        case BannerKind::Server: {
            using Type = data::RemoteContent::Banner::Action::Type;
            // An action of type none does nothing here, and neither does an update action when no
            // hook is set.
            const auto& action = row->server->action;
            if (action.type == Type::url)
                links_.open(QString::fromStdString(action.url));
            else if (action.type == Type::tariffs)
                navigation_.show(Screen::Subscription);
            else if (action.type == Type::update && hooks_.checkForUpdates)
                hooks_.checkForUpdates();
            return;
        }
        case BannerKind::Update:
            if (hooks_.checkForUpdates) hooks_.checkForUpdates();
            return;
        case BannerKind::CompetingVpn:
            parts_.competingVpn.muteCompetingVpn();
            return;
        case BannerKind::KillSwitchGate:
            // The setting is switched off before the disconnect, so disconnect() already runs with
            // the kill switch setting off.
            services_.log.write("vpn: kill switch turned off from the home banner");
            services_.appSettings.setKillSwitch(false);
            parts_.connection.disconnect();
            return;
        case BannerKind::KillSwitchHolding:
            parts_.connection.disconnect();
            return;
        case BannerKind::Failure:
            parts_.connection.startConnect();
            return;
        case BannerKind::TunnelDead:
            parts_.connection.startReconnectTunnel();
            return;
        case BannerKind::NoSubscription:
        case BannerKind::UnpaidSubscription:
        case BannerKind::Traffic:
            navigation_.show(Screen::Subscription);
            return;
        case BannerKind::DevicesOverLimit:
        case BannerKind::DeviceLimit:
            navigation_.show(Screen::Devices);
            return;
        case BannerKind::Offline:
            // This banner has no main button, so there is nothing to do.
            return;
        case BannerKind::PendingPayment: {
            // The row exists only if the account holds an unpaid invoice, so both dereferences
            // have a value. The amount sent is the one the button title was made from.
            const auto& invoice = *subscription->unpaidInvoice;
            emit paymentRequested(QString::fromStdString(invoice.invoiceId), invoice.amount,
                                  QString::fromStdString(invoice.currency));
            return;
        }
        case BannerKind::Renewal: {
            // The renewal is present for the same reason as the invoice above. It goes out through
            // the same signal, so the receiver gets an invoice id, an amount and a currency in
            // both cases.
            const auto& renewal = *subscription->renewal;
            emit paymentRequested(QString::fromStdString(renewal.invoiceId), renewal.amount,
                                  QString::fromStdString(renewal.currency));
            return;
        }
    }
}

void HomeBannerModel::actSecondary(const QString& kind) {
    const auto row = shownRow(kind);
    if (!row || row->kind != BannerKind::PendingPayment) return;
    // shownRow() has confirmed that the invoice is there. A credit too small to count is stored as
    // 0, so 0.005 gives an alert without the bonus line.
    const auto& invoice = *parts_.account.subscriptionData()->unpaidInvoice;
    // Cancelling always asks first; the bonus line shows only when a bonus comes back.
    setCancelConfirm(BonusCancel{invoice.invoiceId,
                                 carriesBonus(invoice.creditApplied) ? *invoice.creditApplied : 0,
                                 invoice.currency});
}

void HomeBannerModel::dismiss(const QString& kind) {
    const auto row = shownRow(kind);
    // Only the server's banner can be dismissed, and only if it allows it. Calls for any other
    // kind are ignored.
    if (!row || row->kind != BannerKind::Server || !row->server->dismissible) return;
    services_.remoteContent.dismissBanner(row->server->id);
}

void HomeBannerModel::openPlan() {
    navigation_.show(MainNavigation::ProfileScreen::Subscription);
}

void HomeBannerModel::openDevices() {
    navigation_.show(MainNavigation::ProfileScreen::Devices);
}

void HomeBannerModel::confirmCancel() {
    if (!cancelConfirm_) return;
    // The coroutine takes its own copy by value, as the record is cleared while the cancellation
    // may still be running. The account goes by reference and has to outlive it.
    const BonusCancel cancel = *cancelConfirm_;
    // The cancellation starts before the alert's record is cleared.
    services_.detach([](AccountStore& account, BonusCancel cancel) -> QCoro::Task<> {
        auto cancelling = account.cancelUnpaidInvoice(cancel.id, cancel.currency);
        co_await cancelling;
    }(parts_.account, cancel));
    // With the record gone the alert closes, and a second confirm finds nothing to cancel.
    setCancelConfirm(std::nullopt);
}

void HomeBannerModel::keepInvoice() {
    setCancelConfirm(std::nullopt);
}

// The record is changed through here, so that its signal goes out when the value differs and not
// on a repeated clear.
void HomeBannerModel::setCancelConfirm(std::optional<BonusCancel> value) {
    if (value == cancelConfirm_) return;
    cancelConfirm_ = std::move(value);
    emit cancelAlertChanged();
}

std::optional<CancelAlert> HomeBannerModel::alert() const {
    // The alert itself is not stored, only its record; each read makes the texts anew in the
    // current language. No record means no alert, and the getters below then give empty strings.
    if (!cancelConfirm_) return std::nullopt;
    return cancelAlert(*cancelConfirm_, services_.localization);
}

QString HomeBannerModel::cancelAlertTitle() const {
    const auto a = alert();
    return a ? QString::fromStdString(a->title) : QString();
}

QString HomeBannerModel::cancelAlertMessage() const {
    const auto a = alert();
    return a ? QString::fromStdString(a->message) : QString();
}

QString HomeBannerModel::cancelAlertConfirm() const {
    const auto a = alert();
    return a ? QString::fromStdString(a->confirmTitle) : QString();
}

QString HomeBannerModel::cancelAlertKeep() const {
    const auto a = alert();
    return a ? QString::fromStdString(a->keepTitle) : QString();
}

// ---- footer ----------------------------------------------------------------------------------

bool HomeBannerModel::footerLoading() const {
    // A gate counts as an answer too, so an account with a gate but no data is not shown as
    // loading.
    return !parts_.account.subscriptionData() && !parts_.account.subscriptionGate();
}

QString HomeBannerModel::planIcon() const {
    return QString::fromLatin1(parts_.account.isTrialPlan() ? "solar-chart" : "solar-card");
}

QString HomeBannerModel::planCaption() const {
    return QString::fromStdString(parts_.account.footerPlanLabel());
}

QString HomeBannerModel::planValue() const {
    return QString::fromStdString(parts_.account.footerPlanValue());
}

QString HomeBannerModel::planA11yLabel() const {
    // The spoken label falls back to the visible value when the account has none of its own.
    return QString::fromStdString(
        parts_.account.footerPlanA11y().value_or(parts_.account.footerPlanValue()));
}

QString HomeBannerModel::devicesCaption() const {
    // The same text key labels the button of the over-limit banner, so a new wording changes both.
    return QString::fromStdString(services_.localization.string("footer_devices"));
}

QString HomeBannerModel::devicesValue() const {
    return QString::fromStdString(parts_.account.footerDevicesValue());
}

QString HomeBannerModel::devicesA11yLabel() const {
    // Without subscription data the counter is absent, and the label is then the visible value.
    const auto& subscription = parts_.account.subscriptionData();
    return QString::fromStdString(footerDevicesA11y(
        subscription ? subscription->devices : std::nullopt, parts_.account.devicesOverLimit(),
        parts_.account.footerDevicesValue(), services_.localization));
}

bool HomeBannerModel::devicesOverLimit() const {
    return parts_.account.devicesOverLimit();
}

}  // namespace nimbra::app
