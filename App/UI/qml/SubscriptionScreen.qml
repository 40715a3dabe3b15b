import QtQuick

// The subscription section; a stand-in until the account issue replaces it.
PlaceholderScreen {
    objectName: "SubscriptionScreen"
    titleKey: "tab_subs"
    icon: "solar-verified-check"
    property var appState
}
