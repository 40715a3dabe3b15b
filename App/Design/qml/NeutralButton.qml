import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Nimbra.Design

// Secondary and destructive buttons, the whole width they are given. Pressing swaps the fill for
// cardPressed whatever `fill` is; nothing darkens.
T.Button {
    id: control
    property bool destructive: false
    property color fill: Theme.card

    implicitWidth: Math.max(label.implicitWidth + 32, 120)
    implicitHeight: 50
    Layout.fillWidth: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    leftPadding: 16
    rightPadding: 16

    contentItem: TextLabel {
        id: label
        text: control.text
        semibold: control.destructive
        color: control.destructive ? Theme.error : Theme.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 14
        color: control.down ? Theme.cardPressed : control.fill
        FocusRing {
            control: control
        }
    }
}
