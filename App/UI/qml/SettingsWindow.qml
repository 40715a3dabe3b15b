import QtQuick
import QtQuick.Window
import Nimbra.Design

// The Settings window.
Window {
    id: window
    objectName: "settings"

    required property var appState     // AppViewModel
    required property var updater      // AppUpdater (null where updates are off)

    minimumWidth: 520
    minimumHeight: 480
    width: 560
    height: 560
    color: Theme.bg
    title: Rules.text("menu_settings")
}
