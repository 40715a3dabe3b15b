// In-app notices derived from the subscription, and the account site's messages.
#include "App/UI/AppViewModel.hpp"

namespace nimbra::app {

void AppViewModel::rebuildNotifications() {}

void AppViewModel::markNotificationRead(const QString&) {}

qint64 AppViewModel::unreadCount() const {
    return cabinetUnread_;
}

std::optional<std::string> AppViewModel::cabinetOwner() const {
    return std::nullopt;
}

QCoro::Task<> AppViewModel::pollCabinetNotifications() {
    co_return;
}

QCoro::Task<> AppViewModel::markCabinetRead(std::optional<std::vector<std::int64_t>>) {
    co_return;
}

void AppViewModel::announceCabinet(std::vector<data::CabinetNotification>) {}

}  // namespace nimbra::app
