#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "App/UI/MainNavigation.hpp"

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::app {

// When the main window's bell rings: once per rise of the unread count, and again on returning
// to the home section or to the application while something is unread. Each main window makes
// its own, so the counters start from zero whenever the signed-in window comes back.
class BellRinger : public QObject {
    Q_OBJECT
    // The unread count the bell shows; a rise rings once, a fall rings nothing.
    Q_PROPERTY(qint64 unread READ unread WRITE setUnread NOTIFY unreadChanged)
    Q_PROPERTY(qint64 lastUnread READ lastUnread NOTIFY unreadChanged)
    // How many times the bell has been told to ring.
    Q_PROPERTY(int rings READ rings NOTIFY ringsChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY motionChanged)
    // Whether rings play the bell's animation; they are counted either way.
    Q_PROPERTY(bool animate READ animate NOTIFY motionChanged)
    // The animation's trigger: a change plays it once; fixed at 0 while motion is reduced.
    Q_PROPERTY(int effectValue READ effectValue NOTIFY effectValueChanged)
    // The bell's icon, with the badge while something is unread.
    Q_PROPERTY(QString icon READ icon NOTIFY unreadChanged)
    // The plain title, or how many notices are unread; empty until texts are handed in.
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY accessibleNameChanged)

public:
    static QString iconFor(qint64 unread);
    static QString accessibleNameFor(qint64 unread, const data::LocalizationProvider& texts);

    explicit BellRinger(QObject* parent = nullptr);

    qint64 unread() const { return unread_; }
    qint64 lastUnread() const { return lastUnread_; }
    int rings() const { return rings_; }
    bool reduceMotion() const { return reduceMotion_; }
    bool animate() const { return !reduceMotion_; }
    int effectValue() const { return reduceMotion_ ? 0 : rings_; }
    QString icon() const { return iconFor(unread_); }
    QString accessibleName() const;

    // Also the same texts again after their language changed: the name follows.
    void setTexts(std::shared_ptr<const data::LocalizationProvider> texts);

    // Counts before appeared() only set the starting point.
    void setUnread(qint64 value);
    void setReduceMotion(bool value);

    // The window was first shown: the current count is the starting point, and rings when
    // something is unread.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void ringIfUnread();
    Q_INVOKABLE void selectionChanged(nimbra::app::MainNavigation::SidebarItem item);
    // The application became active.
    Q_INVOKABLE void becameActive();

signals:
    void unreadChanged();
    void ringsChanged();
    void motionChanged();
    void effectValueChanged();
    void accessibleNameChanged();

private:
    void ring();

    qint64 unread_ = 0;
    qint64 lastUnread_ = 0;
    int rings_ = 0;
    bool reduceMotion_ = false;
    bool shown_ = false;
    std::shared_ptr<const data::LocalizationProvider> texts_;
};

}  // namespace nimbra::app
