import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design
import Nimbra.UI

// Covers the whole window while this version may not be used: the update, and the ways out of a
// tunnel or kill switch that the old version can no longer manage, and support.
Item {
    id: view
    objectName: "UpdateRequiredView"

    required property var appState
    required property var model   // UpdateRequiredModel
    required property var updater // AppUpdater (null where updates are off)

    Rectangle {
        anchors.fill: parent
        color: Theme.bg
    }
    // Nothing beneath takes a click, a wheel turn or a hover while the view covers it.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    component Gap: Item {
        width: 1
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height + 80
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            y: 40
            width: Math.min(360, scroller.width - 48)
            x: (scroller.width - width) / 2

            // The connection: the kill switch holding traffic, else a tunnel that is up.
            Rectangle {
                id: pill
                objectName: "statusPill"
                visible: view.model.pill !== UpdateRequiredModel.Pill.None
                anchors.horizontalCenter: parent.horizontalCenter
                width: pillRow.implicitWidth + 24
                height: pillRow.implicitHeight + 12
                radius: height / 2
                color: Theme.card
                Accessible.role: Accessible.StaticText
                Accessible.name: view.model.pillText
                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: Theme.space6
                    Rectangle {
                        objectName: "statusPillDot"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Theme.size8
                        height: Theme.size8
                        radius: Theme.radius4
                        color: view.model.pillColor
                    }
                    TextLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        text: view.model.pillText
                        style: Theme.footnote
                        semibold: true
                        Accessible.ignored: true
                    }
                }
            }

            Gap { height: pill.visible ? 20 : 0 }
            Rectangle {
                objectName: "updateIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Theme.size72
                height: Theme.size72
                radius: Theme.radius36
                color: Theme.withOpacity(Theme.gradientEnd, 0.15)
                Accessible.ignored: true
                Icon {
                    anchors.centerIn: parent
                    name: "arrow.down.to.line"
                    size: Theme.icon34
                    color: Theme.gradientEnd
                }
            }

            Gap { height: 16 }
            TextLabel {
                objectName: "updateTitle"
                width: parent.width
                text: Texts.get("update_title")
                style: 22
                font.weight: Font.ExtraBold
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.Heading
            }

            Gap { height: 8 }
            TextLabel {
                objectName: "updateMessage"
                width: parent.width
                text: view.model.message
                style: 14
                color: Theme.secondary
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }

            Gap { height: versions.visible ? 8 : 0 }
            TextLabel {
                id: versions
                objectName: "updateVersions"
                visible: text !== ""
                width: parent.width
                text: view.model.versionsText
                style: 12
                font.family: "monospace"
                color: Theme.dim
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }

            Gap { height: 20 }
            AccentButton {
                objectName: "updateButton"
                width: parent.width
                text: Texts.get("banner_update_action")
                onClicked: if (view.updater) view.updater.checkForUpdates()
            }

            Gap { height: disconnect.visible ? 8 : 0 }
            NeutralButton {
                id: disconnect
                objectName: "disconnectButton"
                visible: view.model.showsDisconnect
                width: parent.width
                text: Texts.get("btn_disconnect")
                onClicked: view.appState.disconnect()
            }

            Gap { height: killSwitch.visible ? 8 : 0 }
            NeutralButton {
                id: killSwitch
                objectName: "killSwitchButton"
                visible: view.model.showsKillSwitch
                width: parent.width
                text: Texts.get("gate_kill_switch_action")
                onClicked: view.model.turnOffKillSwitch()
            }

            Gap { height: 14 }
            TextButton {
                objectName: "supportButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: Texts.get("settings_support_section")
                onClicked: view.model.openSupport()
            }
        }
    }

    Connections {
        target: view.model
        function onOpenExternally(url) {
            Qt.openUrlExternally(url);
        }
    }

    WebSheet {
        request: view.model.webSheet
        onDone: view.model.closeWebSheet()
    }
}
