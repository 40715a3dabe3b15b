#include "App/Shell/TrayIcon.hpp"

#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

#include "App/Data/Settings/AppSettings.hpp"
#include "App/Design/IconProvider.hpp"
#include "App/Design/Palette.hpp"
#include "App/Design/Theme.hpp"
#include "App/UI/ShellMenu.hpp"

namespace nimbra::shell {

QPalette TrayIcon::menuPalette() {
    using design::Palette;
    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, Palette::card);
        palette.setColor(group, QPalette::Base, Palette::card);
        palette.setColor(group, QPalette::Button, Palette::card);
        palette.setColor(group, QPalette::WindowText, off ? Palette::dim : Palette::text);
        palette.setColor(group, QPalette::Text, off ? Palette::dim : Palette::text);
        palette.setColor(group, QPalette::ButtonText, off ? Palette::dim : Palette::text);
        palette.setColor(group, QPalette::Highlight, Palette::segmentActive);
        palette.setColor(group, QPalette::HighlightedText, Palette::text);
        // The frame and the separators.
        palette.setColor(group, QPalette::Light, Palette::border);
        palette.setColor(group, QPalette::Midlight, Palette::border);
        palette.setColor(group, QPalette::Mid, Palette::border);
        palette.setColor(group, QPalette::Dark, Palette::border);
        palette.setColor(group, QPalette::Shadow, Palette::bg);
    }
    return palette;
}

QFont TrayIcon::menuFont() {
    QFont font(design::Theme::fontFamily());
    font.setPixelSize(design::Theme::bodyPx);
    return font;
}

TrayIcon::TrayIcon(app::ShellMenu& rows, app::AppSettings& settings, QObject* parent)
    : QObject(parent),
      rows_(rows),
      settings_(settings),
      menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()) {
    // Drawn by the application where the tray embeds it (hosts that take the menu over D-Bus draw
    // it themselves): the same dark colours and type as the window beside it.
    menu_->setPalette(menuPalette());
    menu_->setFont(menuFont());
    tray_->setContextMenu(menu_.get());
    // The menu is the whole item: a plain click opens it too, where the tray reports clicks
    // rather than opening the menu itself.
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible())
                    menu_->popup(QCursor::pos());
            });
    connect(&rows_, &app::ShellMenu::rowsChanged, this, &TrayIcon::rebuild);
    connect(&rows_, &app::ShellMenu::connectedChanged, this, &TrayIcon::updateIcon);
    connect(&settings_, &app::AppSettings::menuBarExtraChanged, this, [this] {
        tray_->setVisible(menuBarExtra());
        emit menuBarExtraChanged();
    });
    rebuild();
    connectedIcon_ = !rows_.connected();
    updateIcon();
    tray_->setVisible(menuBarExtra());
}

TrayIcon::~TrayIcon() {
    tray_->hide();
    tray_->setContextMenu(nullptr);
}

bool TrayIcon::menuBarExtra() const {
    return settings_.menuBarExtra();
}

void TrayIcon::setMenuBarExtra(bool on) {
    settings_.setMenuBarExtra(on);
}

QIcon TrayIcon::iconFor(bool connected) {
    const QString name =
        connected ? QStringLiteral("MenuBarIcon") : QStringLiteral("MenuBarIconOff");
    // Drawn in their own colours: a tint would make the two one silhouette.
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 44, 48, 64, 96})
        icon.addPixmap(
            QPixmap::fromImage(design::renderIcon(name, QSize(side, side), std::nullopt)));
    return icon;
}

void TrayIcon::updateIcon() {
    const bool connected = rows_.connected();
    if (connected == connectedIcon_) return;
    connectedIcon_ = connected;
    tray_->setIcon(iconFor(connected));
}

void TrayIcon::rebuild() {
    menu_->clear();
    for (const QVariant& value : rows_.rowsValue()) {
        const QVariantMap row = value.toMap();
        const QString kind = row.value(QStringLiteral("kind")).toString();
        const QString id = row.value(QStringLiteral("id")).toString();
        if (kind == QLatin1String("separator")) {
            menu_->addSeparator()->setObjectName(id);
            continue;
        }
        QAction* action = menu_->addAction(row.value(QStringLiteral("title")).toString());
        action->setObjectName(id);
        // A status line is read, not clicked: an enabled entry that does nothing reads as plain
        // text in every tray host, where a disabled one is greyed out.
        if (kind != QLatin1String("action")) continue;
        action->setEnabled(row.value(QStringLiteral("enabled")).toBool());
        // After the click has finished: what it does may rebuild this menu, action and all.
        connect(action, &QAction::triggered, &rows_, [rows = &rows_, id] {
            QMetaObject::invokeMethod(
                rows, [rows, id] { rows->trigger(id); }, Qt::QueuedConnection);
        });
    }
}

}  // namespace nimbra::shell
