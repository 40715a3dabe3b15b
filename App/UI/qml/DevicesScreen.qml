import QtQuick

// The devices section; a stand-in until the account issue replaces it.
PlaceholderScreen {
    objectName: "DevicesScreen"
    titleKey: "tab_devices"
    icon: "solar-devices"
    property var appState
    property var home
    property var navigation
}
