/*
 * Reads one property of the tray watcher with an asynchronous D-Bus call and reduces every outcome
 * to a yes or no. The reply arrives through a call watcher owned by the context object, so
 * destroying the context also drops the pending answer.
 */
#include "App/Shell/TrayHost.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMetaType>

namespace nimbra::shell {

void askStatusNotifierHost(const QDBusConnection& bus, QObject* context,
                           std::function<void(bool registered)> answer,
                           std::chrono::milliseconds timeout) {
    if (!bus.isConnected()) return answer(false);
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcher, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Get takes an interface and a property name; the interface is called the same as the service,
    // so the string serves twice.
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // The panel brings its own watcher; one started on demand would have no host behind it.
    get.setAutoStartService(false);
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(get, int(timeout.count())), context);
    QObject::connect(call, &QDBusPendingCallWatcher::finished, context,
                     [call, answer = std::move(answer)] {
                         call->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *call;
                         // A timeout, a missing service and a reply of another type than a variant
                         // all arrive here as errors.
                         if (reply.isError()) return answer(false);
                         const QVariant value = reply.value().variant();
                         answer(value.typeId() == QMetaType::Bool && value.toBool());
                     });
}

}  // namespace nimbra::shell
