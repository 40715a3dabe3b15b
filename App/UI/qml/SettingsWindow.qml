import QtQuick
import QtQuick.Window
import Nimbra.Design

// The Settings window; a stand-in until the settings issue builds its content.
Window {
    id: window
    objectName: "settings"

    required property var appState     // AppState
    required property var updater      // AppUpdater (null where updates are off)

    minimumWidth: 520
    minimumHeight: 480
    width: Theme.size560
    height: Theme.size560
    color: Theme.bg
    // The menu item's text without its trailing ellipsis.
    readonly property string heading: Texts.get("menu_settings").replace(/(…|\.\.\.)$/, "")
    title: heading

    Column {
        x: 28
        y: 28
        width: window.width - 56
        spacing: Theme.space10
        TextLabel {
            objectName: "settingsTitle"
            width: parent.width
            text: window.heading
            style: Theme.largeTitle
            font.weight: Font.Bold
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }
        TextLabel {
            objectName: "placeholderNote"
            width: parent.width
            text: Texts.get("screen_coming_later")
            style: Theme.subheadline
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }
}
