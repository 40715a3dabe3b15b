import QtQuick
import QtQuick.Templates as T
import Nimbra.Design

// A small capsule button on the neutral fill, hugging its label.
T.Button {
    id: control

    implicitWidth: label.implicitWidth + 32
    implicitHeight: 44
    leftPadding: 16
    rightPadding: 16
    focusPolicy: Qt.StrongFocus
    Accessible.name: text

    contentItem: TextLabel {
        id: label
        text: control.text
        style: Theme.subheadline
        semibold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: height / 2
        color: control.down ? Theme.cardPressed : Theme.neutralAlt
        FocusRing {
            control: control
        }
    }
}
