/*
 * Turns changes of the unread count into rings of the bell. Until appeared() a count is only
 * stored; after it, setUnread compares each new count with lastUnread_ and rings on a rise.
 * Returning home or becoming active rings again while the count is at least 1.
 */
#include "App/UI/BellRinger.hpp"

#include "App/Data/Models/LocalizationProvider.hpp"

namespace nimbra::app {

QString BellRinger::iconFor(qint64 unread) {
    return unread < 1 ? QStringLiteral("bell") : QStringLiteral("bell.badge");
}

QString BellRinger::accessibleNameFor(qint64 unread, const data::LocalizationProvider& texts) {
    return QString::fromStdString(unread < 1 ? texts.string("tab_notifications")
                                             : texts.plural("a11y_notifications_unread", unread));
}

BellRinger::BellRinger(QObject* parent) : QObject(parent) {}

QString BellRinger::accessibleName() const {
    return texts_ ? accessibleNameFor(unread_, *texts_) : QString();
}

void BellRinger::setTexts(std::shared_ptr<const data::LocalizationProvider> texts) {
    texts_ = std::move(texts);
    emit accessibleNameChanged();
}

void BellRinger::setUnread(qint64 value) {
    if (value == unread_) return;
    unread_ = value;
    if (shown_) {
        // Compared before lastUnread_ takes the new value: going from 2 to 5 rings once, not three
        // times, and 5 to 2 stays silent.
        const bool rose = lastUnread_ < value;
        lastUnread_ = value;
        emit unreadChanged();
        emit accessibleNameChanged();
        if (rose) ring();
        return;
    }
    emit unreadChanged();
    emit accessibleNameChanged();
}

void BellRinger::setReduceMotion(bool value) {
    if (value == reduceMotion_) return;
    reduceMotion_ = value;
    emit motionChanged();
    // The switch itself moves effectValue(): after three rings, ending reduced motion takes it
    // from 0 to 3.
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
