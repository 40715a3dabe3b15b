import QtQuick

// The profile section; a stand-in until the account issue replaces it.
PlaceholderScreen {
    objectName: "ProfileView"
    titleKey: "tab_profile"
    icon: "solar-user-circle"
    property var appState
    property var navigation
}
