import QtQuick

// The support section; a stand-in until the support issue replaces it.
PlaceholderScreen {
    objectName: "SupportScreen"
    titleKey: "settings_support_section"
    icon: "solar-question-circle"
    property var appState
}
