#pragma once

#include <map>
#include <string>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace nimbra::app {

// One notification for the desktop, shown at once with the default sound.
struct UserNotification {
    // "subscription_ended", "traffic_50", "cabinet_17", …: a newer one with the same identifier
    // replaces the one still on screen.
    std::string identifier;
    // Plain text; whoever shows it escapes what the notification service would read as markup.
    std::string title;
    std::string body;
    // Carried back when the user clicks it ("cabinet_id": the account message's id).
    std::map<std::string, std::string> userInfo;

    bool operator==(const UserNotification&) const = default;
};

// The desktop's notification service as the application uses it. Main thread.
class UserNotifications : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~UserNotifications() override = default;

    // True when the service took it; false when there is none or it refused.
    virtual QCoro::Task<bool> post(UserNotification notification) = 0;

signals:
    // The user clicked a notification we posted.
    void activated(const QString& identifier, const QVariantMap& userInfo);
};

}  // namespace nimbra::app
