import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design

// One page of the account site in a sheet; a stand-in showing the request until the sign-in
// issue brings the embedded web view. Open while the request has an id.
ModalSheet {
    id: sheet
    objectName: "webSheet"

    // {id, url, domainLabel, prefillEmail, title, externalHost}; empty when none.
    property var request: ({})
    signal done

    preferredWidth: parent ? parent.width : Theme.size560
    preferredHeight: parent ? parent.height : Theme.size560
    fill: Theme.bg
    closeOnScrim: false
    accessibleName: request && request.title ? request.title : ""

    readonly property bool wanted: !!request && !!request.id
    shown: wanted
    // Escape is the done action too.
    onClosed: if (wanted) done()

    content: Item {
        Item {
            id: header
            width: parent.width
            height: Theme.size52
            TextLabel {
                objectName: "webSheetDomain"
                anchors.left: parent.left
                anchors.leftMargin: Theme.space20
                anchors.right: doneButton.left
                anchors.rightMargin: Theme.space12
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
                anchors.rightMargin: Theme.space20
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.get("btn_done")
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
            anchors.topMargin: Theme.space28
            x: 24
            width: parent.width - 48
            spacing: Theme.space10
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
                text: Texts.get("screen_coming_later")
                style: Theme.subheadline
                color: Theme.secondary
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
