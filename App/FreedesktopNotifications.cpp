#include "App/FreedesktopNotifications.hpp"

#include <algorithm>
#include <atomic>

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>

#include "App/Core/SystemLog.hpp"

namespace nimbra::app {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// Servers that advertise "body-markup" read the body as markup. The summary is plain text to every
// server (several escape it themselves), so it goes as it stands: escaping it would show "&amp;".
QString markupEscaped(const std::string& text) {
    const QString plain = QString::fromStdString(text);
    QString escaped;
    escaped.reserve(plain.size());
    for (const QChar c : plain) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

// The desktop either has a notification service or not for the whole session: said once.
void noteNoService(std::string_view why) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    core::systemLog("desktop notifications: " + std::string(why) + "; none will be shown");
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QObject* parent) : UserNotifications(parent) {}

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject* parent)
    : UserNotifications(parent), bus_(std::move(bus)) {}

QDBusConnection& FreedesktopNotifications::bus() {
    if (!bus_) bus_ = QDBusConnection::sessionBus();
    if (!listening_ && bus_->isConnected()) {
        // Bound to the service's name, so only its current owner's signals reach us.
        bus_->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
        bus_->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint)));
        listening_ = true;
    }
    return *bus_;
}

QCoro::Task<bool> FreedesktopNotifications::post(UserNotification notification) {
    QDBusConnection& connection = bus();
    if (!connection.isConnected()) {
        noteNoService("no session bus");
        co_return false;
    }

    const auto earlier = byIdentifier_.find(notification.identifier);
    const uint replaces = earlier == byIdentifier_.end() ? 0 : earlier->second;
    QVariantMap userInfo;
    for (const auto& [key, value] : notification.userInfo)
        userInfo.insert(QString::fromStdString(key), QString::fromStdString(value));

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Nimbra VPN") << replaces << QString()
         << QString::fromStdString(notification.title) << markupEscaped(notification.body)
         << QStringList{kDefaultAction, QString()}
         << QVariantMap{{QStringLiteral("desktop-entry"), QString::fromLatin1(desktopEntry)},
                        {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}}
         << qint32(-1);
    // Without an owner the bus answers at once; an activatable server is started by the call.
    const QDBusPendingCall pending = connection.asyncCall(call);
    const QDBusMessage reply = co_await pending;

    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString error = reply.errorName();
        if (error == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
            error == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            noteNoService("no notification service on the session bus");
        }
        co_return false;
    }
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.isEmpty() || !arguments.front().canConvert<uint>()) co_return false;
    const uint id = arguments.front().toUInt();
    // A server that answered a replacement with a new id dropped the old one.
    if (replaces != 0 && replaces != id) forget(replaces);
    remember(id, notification.identifier, std::move(userInfo));
    co_return true;
}

void FreedesktopNotifications::remember(uint id, const std::string& identifier,
                                        QVariantMap userInfo) {
    byId_[id] = Posted{identifier, std::move(userInfo), nextOrder_++};
    byIdentifier_[identifier] = id;
    while (byId_.size() > rememberedLimit) {
        const auto oldest = std::min_element(
            byId_.begin(), byId_.end(),
            [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
        forget(oldest->first);
    }
}

void FreedesktopNotifications::forget(uint id) {
    const auto found = byId_.find(id);
    if (found == byId_.end()) return;
    const auto named = byIdentifier_.find(found->second.identifier);
    if (named != byIdentifier_.end() && named->second == id) byIdentifier_.erase(named);
    byId_.erase(found);
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& action) {
    if (action != kDefaultAction) return;
    const auto found = byId_.find(id);
    // Other applications' notifications share the signal.
    if (found == byId_.end()) return;
    // Copies: a receiver may post again and change the map.
    const QString identifier = QString::fromStdString(found->second.identifier);
    const QVariantMap userInfo = found->second.userInfo;
    emit activated(identifier, userInfo);
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint /*reason*/) {
    forget(id);
}

}  // namespace nimbra::app
