import QtQuick

// The payment history section; a stand-in until the account issue replaces it.
PlaceholderScreen {
    objectName: "HistoryScreen"
    titleKey: "tab_history"
    icon: "solar-history"
    property var appState
    property var home
    property var navigation
}
