import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nimbra.Design

// One page of the account site in a sheet; a stand-in showing the request until the sign-in
// issue brings the embedded web view. Open while the request has an id.
Popup {
    id: sheet
    objectName: "webSheet"

    // {id, url, domainLabel, prefillEmail, title, externalHost}; empty when none.
    property var request: ({})
    signal done

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: parent ? parent.width - 48 : 560
    height: parent ? parent.height - 48 : 560
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    readonly property bool wanted: !!request && !!request.id
    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    // Escape is the done action too.
    onClosed: if (wanted) done()

    T.Overlay.modal: Rectangle {
        color: Theme.withOpacity("#000000", 0.45)
    }
    background: Rectangle {
        radius: 14
        color: Theme.bg
        border.color: Theme.border
    }

    contentItem: Item {
        Item {
            id: header
            width: parent.width
            height: 52
            TextLabel {
                objectName: "webSheetDomain"
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.right: doneButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: sheet.request && sheet.request.domainLabel ? sheet.request.domainLabel : ""
                style: Theme.subheadline
                color: Theme.secondary
                elide: Text.ElideMiddle
            }
            TextButton {
                id: doneButton
                objectName: "webSheetDone"
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: Rules.text("btn_done")
                onClicked: sheet.done()
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.border
            }
        }
        Column {
            anchors.top: header.bottom
            anchors.topMargin: 28
            x: 24
            width: parent.width - 48
            spacing: 10
            TextLabel {
                objectName: "webSheetTitle"
                width: parent.width
                text: sheet.request && sheet.request.title ? sheet.request.title : ""
                style: Theme.title2
                semibold: true
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.Heading
            }
            TextLabel {
                width: parent.width
                text: Rules.text("screen_coming_later")
                style: Theme.subheadline
                color: Theme.secondary
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
