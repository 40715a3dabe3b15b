import QtQuick

// The settings section; a stand-in until the settings issue replaces it.
PlaceholderScreen {
    objectName: "SettingsScreen"
    titleKey: "tab_settings"
    icon: "solar-settings"
    property var appState
}
