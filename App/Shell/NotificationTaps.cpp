/*
 * Turns a click on a desktop notification into a raised main window. When the payload carries a
 * usable id, the root view is told about it first; a payload without one still brings the window
 * forward.
 */
#include "App/Shell/NotificationTaps.hpp"

#include <algorithm>

#include "App/UI/RootViewState.hpp"
#include "App/UserNotifications.hpp"

namespace nimbra::shell {

std::optional<qint64> tappedCabinetId(const QVariantMap& userInfo) {
    const QVariant value = userInfo.value(QStringLiteral("cabinet_id"));
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            return value.toLongLong();
        case QMetaType::QString:
            break;
        // A missing key gives an invalid variant, which ends here too.
        default:
            return std::nullopt;
    }
    // The notification service hands it back as text: decimal digits, nothing else.
    const QString text = value.toString();
    // The minus is set aside for the digit check only, so "-12" passes while "-", "+5" and " 5"
    // give no id.
    const QStringView digits = text.startsWith(QLatin1Char('-')) ? QStringView(text).mid(1) : text;
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        }))
        return std::nullopt;
    // Digits alone can still overflow: 9223372036854775808 is one past the largest qint64, so ok
    // turns false.
    bool ok = false;
    const qint64 id = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return id;
}

void routeNotificationTaps(app::UserNotifications& notifications, app::RootViewState& root,
                           std::function<void()> showMainWindow) {
    // With root as the context object the connection ends when root does, so the captured
    // reference cannot dangle.
    QObject::connect(
        &notifications, &app::UserNotifications::activated, &root,
        [&root, show = std::move(showMainWindow)](const QString&, const QVariantMap& userInfo) {
            if (const auto id = tappedCabinetId(userInfo))
                root.cabinetNotificationTapped({{QStringLiteral("id"), *id}});
            if (show) show();
        });
}

}  // namespace nimbra::shell
