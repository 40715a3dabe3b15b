#include "App/Shell/TrayIcon.hpp"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "App/Data/Settings/AppSettings.hpp"
#include "App/Design/IconProvider.hpp"
#include "App/UI/ShellMenu.hpp"

namespace nimbra::shell {

TrayIcon::TrayIcon(app::ShellMenu& rows, app::AppSettings& settings, QObject* parent)
    : QObject(parent),
      rows_(rows),
      settings_(settings),
      menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()) {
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
        action->setEnabled(kind == QLatin1String("action") &&
                           row.value(QStringLiteral("enabled")).toBool());
        if (kind != QLatin1String("action")) continue;
        // After the click has finished: what it does may rebuild this menu, action and all.
        connect(action, &QAction::triggered, &rows_, [rows = &rows_, id] {
            QMetaObject::invokeMethod(
                rows, [rows, id] { rows->trigger(id); }, Qt::QueuedConnection);
        });
    }
}

}  // namespace nimbra::shell
