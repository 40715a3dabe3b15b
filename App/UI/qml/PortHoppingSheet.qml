import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nimbra.Design

// A stand-in until its sheet is built.
Popup {
    id: sheet
    objectName: "portHoppingSheet"

    required property var appState
    property var home
    property bool shown: false

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(460, parent ? parent.width - 48 : 460)
    height: Math.min(420, parent ? parent.height - 48 : 420)
    modal: true
    onShownChanged: shown ? open() : close()
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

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
                objectName: "portHoppingSheetTitle"
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: Rules.text("hy2_settings_title")
                style: Theme.title2
                semibold: true
                Accessible.role: Accessible.Heading
            }
            TextButton {
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: Rules.text("btn_done")
                onClicked: sheet.close()
            }
        }
        TextLabel {
            anchors.top: header.bottom
            anchors.topMargin: 24
            x: 20
            width: parent.width - 40
            text: Rules.text("screen_coming_later")
            style: Theme.subheadline
            color: Theme.secondary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
