import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Nimbra.Design

// A filled button in the accent colour, the whole width it is given.
T.Button {
    id: control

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
        semibold: true
        color: control.down ? Theme.brightened(Theme.bg, -0.06) : Theme.bg
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 14
        color: control.down ? Theme.tintPressed : Theme.tint
        FocusRing {
            control: control
        }
    }
}
