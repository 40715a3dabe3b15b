/*
 * Keeps two lists for the signed-in user: notices derived from the account's state and merged with
 * a log in the settings, and messages fetched from the account site. The lists and the server's
 * unread count change through setters that emit the signals depending on them. The two coroutines
 * wait on the network, so after each wait they check that the object still exists and the session
 * is still current, and then that a reply still belongs to the same owner. A poll picks out new
 * messages by a stored cursor before it moves that cursor.
 */
#include "App/State/NoticeCentre.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <QDateTime>

#include "App/AppServices.hpp"
#include "App/Data/Stores/CabinetNotificationStore.hpp"
#include "App/Data/Stores/NotificationLog.hpp"

namespace nimbra::app {

namespace {

constexpr std::int64_t cabinetPageSize = 50;
constexpr std::size_t announcedAtOnce = 3;

// The unread count comes from the server: adding to it or taking from it must not overflow.
qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Overflow needs both operands on the same side of zero, so the sign of b alone picks the
    // bound: the maximum plus 5 stays at the maximum.
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

}  // namespace

NoticeCentre::NoticeCentre(Services services, QObject* parent)
    : QObject(parent),
      app_(services.app),
      root_(services.root),
      session_(services.session),
      account_(services.account) {}

NoticeCentre::~NoticeCentre() {
    *alive_ = false;
}

void NoticeCentre::setNotifications(std::vector<data::AppNotification> value) {
    notifications_ = std::move(value);
    emit notificationsChanged();
    emit changed();
    emit unreadCountChanged();
}

// No unreadCountChanged here: unreadCount() adds the server's number and does not look at this
// list.
void NoticeCentre::setCabinetNotifications(std::vector<data::CabinetNotification> value) {
    cabinetNotifications_ = std::move(value);
    emit cabinetNotificationsChanged();
    emit changed();
}

void NoticeCentre::setCabinetUnread(qint64 value) {
    cabinetUnread_ = value;
    emit cabinetUnreadChanged();
    emit changed();
    emit unreadCountChanged();
}

void NoticeCentre::clear() {
    app_.settings->remove(data::NotificationLog::storeKey);
    setNotifications({});
    setCabinetNotifications({});
    setCabinetUnread(0);
}

// The conditions are tested independently, so several notices can stand at once, save the two gate
// ones, which exclude each other. The renewal and unpaid ids carry the invoice id, so another
// invoice makes another notice instead of reusing the old id.
void NoticeCentre::rebuildNotifications() {
    const auto now = app_.clock.now();
    std::vector<data::AppNotification> current;
    const auto derive = [&](std::string id, std::string titleKey) {
        current.push_back(data::AppNotification{std::move(id), std::move(titleKey), now, false});
    };
    const auto& gate = account_.subscriptionGate();
    const auto& subscription = account_.subscriptionData();
    if (gate == "no_subscription") derive("no_sub", "notif_no_sub");
    if (gate == "subscription_unpaid") derive("sub_unpaid", "notif_sub_unpaid");
    if (account_.trafficExhausted()) derive("traffic_limit", "gate_traffic_title");
    if (account_.devicesOverLimit()) derive("devices_over", "gate_devices_over_title");
    if (subscription && subscription->renewal)
        derive("renewal_" + subscription->renewal->invoiceId, "notif_renewal_due");
    if (subscription && subscription->unpaidInvoice)
        derive("unpaid_" + subscription->unpaidInvoice->invoiceId, "notif_unpaid_invoice");

    data::NotificationLog log(*app_.settings);
    setNotifications(log.merge(current));
}

void NoticeCentre::markNotificationRead(const QString& id) {
    const std::string key = id.toStdString();
    // An unknown or already read id ends here, with no write to the log and no signals.
    const bool unread = std::any_of(notifications_.begin(), notifications_.end(),
                                    [&](const auto& n) { return n.id == key && !n.read; });
    if (!unread) return;
    data::NotificationLog log(*app_.settings);
    log.markRead(key);
    setNotifications(log.load());
}

void NoticeCentre::markAllNotificationsRead() {
    data::NotificationLog log(*app_.settings);
    log.markAllRead();
    setNotifications(log.load());
}

qint64 NoticeCentre::unreadCount() const {
    const auto notices = std::count_if(notifications_.begin(), notifications_.end(),
                                       [](const auto& n) { return !n.read; });
    return saturatingAdd(static_cast<qint64>(notices), cabinetUnread_);
}

std::optional<std::string> NoticeCentre::cabinetOwner() const {
    const auto& profile = account_.profile();
    if (!profile || profile->email.empty()) return std::nullopt;
    // Unicode-aware, so that one address always names one owner.
    return session_.site().id + ":" +
           QString::fromStdString(profile->email).toLower().toStdString();
}

QCoro::Task<> NoticeCentre::pollCabinetNotifications() {
    if (root_.phase() != RootState::Phase::Main) co_return;
    const auto owner = cabinetOwner();
    if (!owner) co_return;
    // Expires with this object, so the test after each co_await comes before any member is
    // touched.
    const std::weak_ptr<bool> alive = alive_;
    const auto generation = session_.generation();

    const auto token = co_await session_.validAccessToken();
    if (alive.expired() || !token || !session_.currentInMain(generation)) co_return;
    data::CabinetNotificationStore store(*app_.settings);
    // The sheet shows the cached list while the request runs.
    if (cabinetNotifications_.empty()) setCabinetNotifications(store.cached(*owner));

    auto reply = co_await app_.operations.cabinetNotifications(token.value(), session_.site().id,
                                                               cabinetPageSize);
    if (alive.expired() || !reply || !session_.currentInMain(generation)) co_return;
    if (cabinetOwner() != owner) co_return;
    auto answer = std::move(reply).value();

    // The first poll for an owner only sets the cursor: its messages are not news.
    if (const auto cursor = store.cursor(*owner)) {
        std::vector<data::CabinetNotification> fresh;
        // With a cursor of 40, an unread 41 is announced, while a read 42 and an unread 39 are
        // not.
        for (const auto& message : answer.notifications)
            if (!message.readAt && message.id > *cursor) fresh.push_back(message);
        announceCabinet(std::move(fresh));
    }
    setCabinetNotifications(answer.notifications);
    setCabinetUnread(answer.unreadCount);
    // Stored after the comparison above, which needs the old cursor. The reply's latestId is the
    // mark the next poll compares with.
    store.save(*owner, answer.latestId, answer.notifications);
}

// The list and the count change at once, before the server is asked. If the request fails they are
// not rolled back; the next successful poll replaces them with the server's.
QCoro::Task<> NoticeCentre::markCabinetRead(std::optional<std::vector<std::int64_t>> ids) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(app_.clock.now().time_since_epoch())
            .count();
    const std::string readAt =
        QDateTime::fromSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODate).toStdString();

    std::set<std::int64_t> targets;
    if (ids)
        targets.insert(ids->begin(), ids->end());
    else
        for (const auto& message : cabinetNotifications_) targets.insert(message.id);

    const auto before = cabinetNotifications_;
    auto after = before;
    for (auto& message : after)
        if (targets.contains(message.id) && !message.readAt) message.readAt = readAt;
    setCabinetNotifications(after);

    // Nothing in the list changed. For given ids, an empty set included, that ends the work
    // without a request. A read-all goes on, because the server may hold unread messages beyond
    // the fetched page.
    if (after == before) {
        if (ids) co_return;
        setCabinetUnread(0);
    } else if (!ids) {
        setCabinetUnread(0);
    } else {
        // Counted in the copy from before, as `after` already has the stamps. Ids missing from the
        // list or already read take nothing off: with 5 unread and ids of one unread and one read
        // message, 4 remain.
        const auto marked = std::count_if(before.begin(), before.end(), [&](const auto& message) {
            return targets.contains(message.id) && !message.readAt;
        });
        setCabinetUnread(std::max<qint64>(0, saturatingAdd(cabinetUnread_, -marked)));
    }

    // The server's count is for the account it was asked for: one that arrives after the
    // account changed is dropped, as the poll drops its reply.
    const auto owner = cabinetOwner();
    const std::weak_ptr<bool> alive = alive_;
    const auto generation = session_.generation();
    const auto token = co_await session_.validAccessToken();
    if (alive.expired() || !token || !session_.currentInMain(generation)) co_return;
    const auto reply = co_await app_.operations.markCabinetNotificationsRead(
        token.value(), session_.site().id, ids);
    if (alive.expired() || !reply || !session_.currentInMain(generation)) co_return;
    if (cabinetOwner() != owner) co_return;
    setCabinetUnread(reply.value().unreadCount);

    // The cursor is written back unchanged, so that marking as read does not make messages not yet
    // polled pass as seen. Without a cursor nothing is stored, and the owner's first poll stays a
    // first poll.
    if (!owner) co_return;
    data::CabinetNotificationStore store(*app_.settings);
    if (const auto cursor = store.cursor(*owner))
        store.save(*owner, *cursor, cabinetNotifications_);
}

// Posts at most the newest three, oldest of them first: ids 9, 4, 7, 5 sort to 4, 5, 7, 9, and 5,
// 7, 9 are posted.
void NoticeCentre::announceCabinet(std::vector<data::CabinetNotification> list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.id < b.id; });
    const auto first = list.size() > announcedAtOnce ? list.end() - announcedAtOnce : list.begin();
    for (auto it = first; it != list.end(); ++it) {
        const std::string id = std::to_string(it->id);
        app_.postNotification(
            UserNotification{"cabinet_" + id, it->title, it->body, {{"cabinet_id", id}}});
    }
}

}  // namespace nimbra::app
