import QtQuick
import Nimbra.Design
import Nimbra.UI

// The account's upgrade screen: the upgrade block of the first active service, under the plans
// title; nothing else without one.
Item {
    id: screen
    objectName: "UpgradeScreen"

    property var appState
    property var home
    property var navigation
    property real topInset: 0
    readonly property var model: home ? home.makeUpgradeScreen(screen) : null

    Rectangle {
        anchors.fill: parent
        color: Theme.bg
    }

    RefreshableFlickable {
        id: flick
        objectName: "upgradeScroll"
        anchors.fill: parent
        anchors.topMargin: screen.topInset
        scrollBar: true
        refreshing: !!screen.appState && screen.appState.refreshing
        onRefresh: screen.appState.startRefreshAllInteractive()
        clip: true
        contentWidth: width
        contentHeight: column.height

        Column {
            id: column
            width: Math.min(flick.width - 2 * Theme.space16, Theme.size560)
            x: (flick.width - width) / 2
            topPadding: Theme.space8

            TextButton {
                objectName: "backButton"
                visible: !!screen.navigation
                text: "‹ " + Texts.get("btn_back")
                onClicked: screen.navigation.pop()
            }
            TextLabel {
                objectName: "upgradeTitle"
                width: parent.width
                text: Texts.get("plans_section")
                style: Theme.title2
                semibold: true
                wrapMode: Text.Wrap
                bottomPadding: Theme.space12
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Loader {
                width: parent.width
                active: !!screen.model && screen.model.serviceId !== ""
                sourceComponent: UpgradeTargetsBlock {
                    home: screen.home
                    appState: screen.appState
                    serviceId: screen.model.serviceId
                }
            }
            TabContentBottomPad {}
        }
    }
}
