import QtQuick

// The settings section; a stand-in until the settings issue replaces it.
PlaceholderScreen {
    objectName: "SettingsScreen"
    titleKey: "tab_settings"
    property var appState
}
