#pragma once

#include <memory>
#include <string_view>

#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace nimbra::data {
class KeyValueStore;
}

namespace nimbra::app {
class ShellMenu;
}

namespace nimbra::shell {

// The tray icon and its menu: the "on" icon while the tunnel is connected, the menu rebuilt from
// the shell menu's rows whenever they change, in the tray while "menu_bar_extra" allows it. Where
// the desktop has no tray the icon is simply not seen: the window offers everything the menu does.
// Needs a QApplication. Main thread.
class TrayIcon final : public QObject {
    Q_OBJECT
    // Whether the icon is in the tray; writing it stores the setting.
    Q_PROPERTY(bool menuBarExtra READ menuBarExtra WRITE setMenuBarExtra NOTIFY menuBarExtraChanged)

public:
    static constexpr std::string_view settingKey = "menu_bar_extra";

    TrayIcon(app::ShellMenu& rows, data::KeyValueStore& settings, QObject* parent = nullptr);
    ~TrayIcon() override;

    // The setting; absent (or not a boolean) counts as on.
    bool menuBarExtra() const;
    void setMenuBarExtra(bool on);

    QMenu& menu() { return *menu_; }
    QSystemTrayIcon& tray() { return *tray_; }
    bool connectedIcon() const { return connectedIcon_; }

    // The tray's picture in the usual tray sizes, sharp on high-density screens.
    static QIcon iconFor(bool connected);

signals:
    void menuBarExtraChanged();

private:
    void rebuild();
    void updateIcon();

    app::ShellMenu& rows_;
    data::KeyValueStore& settings_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool connectedIcon_ = false;
};

}  // namespace nimbra::shell
