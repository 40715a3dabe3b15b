#pragma once

#include <functional>
#include <optional>

#include <QVariantMap>

namespace nimbra::app {
class RootViewState;
class UserNotifications;
}  // namespace nimbra::app

namespace nimbra::shell {

// The account message a clicked notification carries under "cabinet_id": decimal text, as the
// notification service hands it back, or an integer.
std::optional<qint64> tappedCabinetId(const QVariantMap& userInfo);

// A click on one of our notifications brings the main window forward; one that carries an account
// message's id also hands {"id": id} to the root view, which marks that message read.
void routeNotificationTaps(app::UserNotifications& notifications, app::RootViewState& root,
                           std::function<void()> showMainWindow);

}  // namespace nimbra::shell
