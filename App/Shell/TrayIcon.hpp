#pragma once

#include <memory>
#include <string_view>

#include <QIcon>
#include <QObject>

class QFont;
class QMenu;
class QPalette;
class QSystemTrayIcon;

namespace nimbra::app {
class AppSettings;
class ShellMenu;
}  // namespace nimbra::app

namespace nimbra::shell {

// The tray icon and its menu: the "on" icon while the tunnel is connected, the menu rebuilt from
// the shell menu's rows whenever they change (status lines as enabled entries that do nothing), in
// the tray while the setting allows it. Where the desktop has no tray the icon is not seen and
// closing the window quits (AppShell).
// Needs a QApplication. Main thread.
class TrayIcon final : public QObject {
    Q_OBJECT
    // Whether the icon is in the tray; writing it stores the setting.
    Q_PROPERTY(bool menuBarExtra READ menuBarExtra WRITE setMenuBarExtra NOTIFY menuBarExtraChanged)

public:
    TrayIcon(app::ShellMenu& rows, app::AppSettings& settings, QObject* parent = nullptr);
    ~TrayIcon() override;

    // The setting; absent (or not a boolean) counts as on.
    bool menuBarExtra() const;
    void setMenuBarExtra(bool on);

    QMenu& menu() { return *menu_; }
    QSystemTrayIcon& tray() { return *tray_; }
    bool connectedIcon() const { return connectedIcon_; }

    // The tray's picture in the usual tray sizes, sharp on high-density screens.
    static QIcon iconFor(bool connected);
    // The menu's colours and type: the application's dark theme.
    static QPalette menuPalette();
    static QFont menuFont();

signals:
    void menuBarExtraChanged();

private:
    void rebuild();
    void updateIcon();

    app::ShellMenu& rows_;
    app::AppSettings& settings_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool connectedIcon_ = false;
};

}  // namespace nimbra::shell
