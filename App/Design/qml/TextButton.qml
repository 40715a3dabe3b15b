import QtQuick
import QtQuick.Templates as T
import Nimbra.Design

// A borderless text button that hugs its label; pressed, it fades to 55 %.
T.Button {
    id: control
    property color color: Theme.tint

    implicitWidth: label.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(44, label.implicitHeight)
    padding: 0
    opacity: down ? 0.55 : 1
    focusPolicy: Qt.StrongFocus
    Accessible.name: text

    contentItem: TextLabel {
        id: label
        text: control.text
        color: control.color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Item {
        property real radius: 6
        FocusRing {
            control: control
        }
    }
}
