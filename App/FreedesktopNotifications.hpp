#pragma once

#include <map>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QVariantMap>

#include "App/UserNotifications.hpp"

namespace nimbra::app {

// Desktop notifications through the session bus's org.freedesktop.Notifications. Main thread.
class FreedesktopNotifications final : public UserNotifications {
    Q_OBJECT

public:
    // The session bus, reached on the first post (not before the application object exists).
    explicit FreedesktopNotifications(QObject* parent = nullptr);
    // A given bus (tests).
    explicit FreedesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);

    QCoro::Task<bool> post(UserNotification notification) override;

    // What the servers are told we are: the installed desktop entry, without ".desktop".
    static constexpr const char* desktopEntry = "nimbra-vpn";
    // Posted notifications remembered for their clicks; older ones are forgotten beyond this.
    static constexpr std::size_t rememberedLimit = 100;

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Posted {
        std::string identifier;
        QVariantMap userInfo;
        quint64 order = 0;
    };

    QDBusConnection& bus();
    void remember(uint id, const std::string& identifier, QVariantMap userInfo);
    void forget(uint id);

    std::optional<QDBusConnection> bus_;
    bool listening_ = false;
    std::map<uint, Posted> byId_;
    std::map<std::string, uint> byIdentifier_;
    quint64 nextOrder_ = 0;
};

}  // namespace nimbra::app
