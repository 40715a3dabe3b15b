#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QObject>
#include <QString>

#include "App/Data/Models/AccountNotification.hpp"
#include "App/Data/Stores/AppNotification.hpp"
#include "App/State/AccountStore.hpp"
#include "App/State/RootState.hpp"
#include "App/State/Session.hpp"

namespace nimbra::app {

class AppServices;

// The in-app notices derived from the account, the account site's messages, their unread count
// and their announcing on the desktop.
class NoticeCentre : public QObject {
    Q_OBJECT

public:
    struct Services {
        AppServices& app;
        const RootState& root;
        Session& session;
        const AccountStore& account;
    };

    explicit NoticeCentre(Services services, QObject* parent = nullptr);
    ~NoticeCentre() override;

    const std::vector<data::AppNotification>& notifications() const { return notifications_; }
    const std::vector<data::CabinetNotification>& cabinetNotifications() const {
        return cabinetNotifications_;
    }
    qint64 cabinetUnread() const { return cabinetUnread_; }
    // Unread notices and account messages: the bell's count.
    qint64 unreadCount() const;

    void rebuildNotifications();
    void markNotificationRead(const QString& id);
    // Every in-app notice read at once (the notifications sheet's read-all).
    void markAllNotificationsRead();
    // The site id, ":" and the profile's e-mail in lower case; absent without an e-mail.
    std::optional<std::string> cabinetOwner() const;
    QCoro::Task<> pollCabinetNotifications();
    // Every message when `ids` is absent.
    QCoro::Task<> markCabinetRead(std::optional<std::vector<std::int64_t>> ids);
    // Everything of the signed-in user forgotten (the sign-out).
    void clear();

signals:
    void changed();
    void notificationsChanged();
    void cabinetNotificationsChanged();
    void cabinetUnreadChanged();
    void unreadCountChanged();

private:
    void announceCabinet(std::vector<data::CabinetNotification> list);
    void setNotifications(std::vector<data::AppNotification> value);
    void setCabinetNotifications(std::vector<data::CabinetNotification> value);
    void setCabinetUnread(qint64 value);

    AppServices& app_;
    const RootState& root_;
    Session& session_;
    const AccountStore& account_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<data::AppNotification> notifications_;
    std::vector<data::CabinetNotification> cabinetNotifications_;
    qint64 cabinetUnread_ = 0;
};

}  // namespace nimbra::app
