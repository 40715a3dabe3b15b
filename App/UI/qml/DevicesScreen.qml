import QtQuick
import Nimbra.Design
import Nimbra.UI

// The devices signed in to the account: each one's name, last sign-in and the start of its id,
// this computer marked, and any other unlinked after a confirmation. Shown as a section and as a
// pushed screen alike. Everything shown is the model's; this only draws it.
Item {
    id: screen
    objectName: "DevicesScreen"

    property var appState
    property var home
    property var navigation
    property real topInset: 0
    readonly property var model: home.makeDevicesScreen(screen)
    // The way back shows only over a section.
    readonly property bool pushed: !!navigation && navigation.path.length > 0

    Component.onCompleted: model.appear()

    RefreshableFlickable {
        id: flick
        objectName: "devicesScroll"
        anchors.fill: parent
        anchors.topMargin: screen.topInset
        scrollBar: true
        clip: true
        contentWidth: width
        contentHeight: column.height
        onRefresh: screen.model.refresh()

        Connections {
            target: screen.model
            function onRefreshingChanged() {
                if (!screen.model.refreshing)
                    flick.refreshing = false;
            }
        }

        Column {
            id: column
            width: Math.min(flick.width - 2 * Theme.space16, Theme.size560)
            x: (flick.width - width) / 2
            topPadding: Theme.space8

            TextButton {
                objectName: "backButton"
                visible: screen.pushed
                text: "‹ " + Texts.get("btn_back")
                onClicked: screen.navigation.pop()
            }
            TextLabel {
                width: parent.width
                text: Texts.get("tab_devices")
                style: Theme.title2
                semibold: true
                wrapMode: Text.Wrap
                bottomPadding: Theme.space12
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            EmptyState {
                objectName: "devicesEmpty"
                visible: screen.model.showsEmpty
                icon: "solar-iphone"
                title: Texts.get("devices_empty_title")
                text: Texts.get("devices_empty_text")
            }

            Column {
                width: parent.width
                visible: !screen.model.showsEmpty

                GroupCard {
                    objectName: "devicesList"
                    fill: Theme.card

                    Repeater {
                        model: screen.model.rows
                        delegate: Column {
                            id: entry
                            required property var modelData
                            required property int index

                            RowDivider {
                                visible: entry.index > 0
                                indent: Theme.space16
                            }
                            Item {
                                id: row
                                objectName: "deviceRow_" + entry.modelData.deviceId
                                width: entry.width
                                height: Math.max(Theme.size56, Math.max(texts.height, trailing.height) + 2 * Theme.space10)
                                Accessible.role: Accessible.ListItem
                                Accessible.name: name.text + ", " + lastLogin.text + (entry.modelData.current ? ", " + current.text : "")

                                Column {
                                    id: texts
                                    x: Theme.space16
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: row.width - 2 * Theme.space16 - Theme.space10 - trailing.width
                                    spacing: Theme.space2
                                    TextLabel {
                                        id: name
                                        width: parent.width
                                        text: entry.modelData.name
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        Accessible.ignored: true
                                    }
                                    TextLabel {
                                        id: lastLogin
                                        width: parent.width
                                        text: entry.modelData.lastLogin
                                        textFormat: Text.PlainText
                                        style: Theme.footnote
                                        color: Theme.secondary
                                        wrapMode: Text.Wrap
                                        Accessible.ignored: true
                                    }
                                }
                                Item {
                                    id: trailing
                                    x: row.width - Theme.space16 - width
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: entry.modelData.current ? current.implicitWidth : unlink.implicitWidth
                                    height: entry.modelData.current ? current.implicitHeight : unlink.implicitHeight
                                    TextLabel {
                                        id: current
                                        objectName: "deviceCurrent_" + entry.modelData.deviceId
                                        visible: entry.modelData.current
                                        text: Texts.get("devices_current")
                                        style: Theme.footnote
                                        color: Theme.tint
                                        Accessible.ignored: true
                                    }
                                    TextButton {
                                        id: unlink
                                        objectName: "deviceUnlink_" + entry.modelData.deviceId
                                        visible: !entry.modelData.current
                                        implicitHeight: implicitContentHeight
                                        color: Theme.error
                                        text: Texts.get("devices_unlink")
                                        Accessible.name: text + " " + entry.modelData.name
                                        onClicked: screen.model.askUnlink(entry.modelData.deviceId)
                                    }
                                }
                            }
                        }
                    }
                }
                SectionFooter {
                    text: Texts.get("devices_note")
                }
            }

            TabContentBottomPad {}
        }
    }

    // Asked before the unlink; "cancel" is the default (Return), and closing the alert any other
    // way means it too.
    ModalSheet {
        objectName: "unlinkConfirmAlert"
        shown: screen.model.confirmShown
        onClosed: screen.model.cancelUnlink()
        fill: Theme.bg
        closeOnScrim: false
        padding: Theme.space24
        accessibleName: Texts.get("devices_kick_confirm_title")

        content: Column {
            spacing: Theme.space12
            Accessible.role: Accessible.Dialog
            Accessible.name: alertTitle.text
            Accessible.description: alertMessage.text

            TextLabel {
                id: alertTitle
                width: parent.width
                text: Texts.get("devices_kick_confirm_title")
                textFormat: Text.PlainText
                style: Theme.headline
                semibold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.Heading
            }
            TextLabel {
                id: alertMessage
                objectName: "unlinkConfirmMessage"
                width: parent.width
                text: screen.model.confirmMessage
                textFormat: Text.PlainText
                color: Theme.secondary
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Item {
                width: 1
                height: Theme.size4
            }
            NeutralButton {
                objectName: "unlinkConfirmCancel"
                focus: true
                width: parent.width
                text: Texts.get("btn_cancel")
                onClicked: screen.model.cancelUnlink()
            }
            NeutralButton {
                objectName: "unlinkConfirmYes"
                width: parent.width
                destructive: true
                // Only Space or a click unlinks; Return cancels.
                returnClicks: false
                text: Texts.get("devices_unlink")
                onClicked: screen.model.confirmUnlink()
            }
        }
    }
}
