import QtQuick

// The home screen; a stand-in until the home issue replaces it.
PlaceholderScreen {
    objectName: "HomeView"
    titleKey: "menu_connection"
    property var appState
    property var navigation
    property var updater
    property var gate
    property var home
}
