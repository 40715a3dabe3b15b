#include "App/UI/BellRinger.hpp"

namespace nimbra::app {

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
