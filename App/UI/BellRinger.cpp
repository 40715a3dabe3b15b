#include "App/UI/BellRinger.hpp"

#include "App/UI/UiText.hpp"

namespace nimbra::app {

QString BellRinger::iconFor(qint64 unread) {
    return unread < 1 ? QStringLiteral("bell") : QStringLiteral("bell.badge");
}

QString BellRinger::accessibleNameFor(qint64 unread) {
    if (unread < 1) return uiQText("tab_notifications");
    return QString::fromStdString(
        data::localization()->plural("a11y_notifications_unread", unread));
}

BellRinger::BellRinger(QObject* parent) : QObject(parent) {}

void BellRinger::setUnread(qint64 value) {
    if (value == unread_) return;
    unread_ = value;
    if (shown_) {
        const bool rose = lastUnread_ < value;
        lastUnread_ = value;
        emit unreadChanged();
        if (rose) ring();
        return;
    }
    emit unreadChanged();
}

void BellRinger::setReduceMotion(bool value) {
    if (value == reduceMotion_) return;
    reduceMotion_ = value;
    emit motionChanged();
    emit effectValueChanged();
}

void BellRinger::appeared() {
    shown_ = true;
    if (lastUnread_ != unread_) {
        lastUnread_ = unread_;
        emit unreadChanged();
    }
    ringIfUnread();
}

void BellRinger::ringIfUnread() {
    if (unread_ >= 1) ring();
}

void BellRinger::selectionChanged(SidebarItem item) {
    if (item == SidebarItem::Home) ringIfUnread();
}

void BellRinger::becameActive() {
    ringIfUnread();
}

void BellRinger::ring() {
    ++rings_;
    emit ringsChanged();
    if (!reduceMotion_) emit effectValueChanged();
}

}  // namespace nimbra::app
