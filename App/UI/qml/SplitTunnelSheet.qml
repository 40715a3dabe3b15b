import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design

// The split-tunnel picker; a stand-in until the settings issue builds it.
ModalSheet {
    id: sheet
    objectName: "splitTunnelSheet"

    required property var appState
    property var home

    preferredWidth: Theme.size460
    preferredHeight: Theme.size420
    fill: Theme.bg
    accessibleName: Texts.get("split_title")

    content: Item {
        Item {
            id: header
            width: parent.width
            height: Theme.size52
            TextLabel {
                objectName: "splitTunnelSheetTitle"
                anchors.left: parent.left
                anchors.leftMargin: Theme.space20
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.get("split_title")
                style: Theme.title2
                semibold: true
                Accessible.role: Accessible.Heading
            }
            TextButton {
                anchors.right: parent.right
                anchors.rightMargin: Theme.space20
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.get("btn_done")
                onClicked: sheet.close()
            }
        }
        TextLabel {
            anchors.top: header.bottom
            anchors.topMargin: Theme.space24
            x: 20
            width: parent.width - 40
            text: Texts.get("screen_coming_later")
            style: Theme.subheadline
            color: Theme.secondary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
