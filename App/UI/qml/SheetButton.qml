import QtQuick
import QtQuick.Templates as T
import Nimbra.Design

// A borderless text button of the sheets' headers; pressed, it fades like the theme's text
// buttons.
T.Button {
    id: control
    property color color: Theme.text
    property int style: Theme.body
    property bool semibold: true

    implicitWidth: label.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(44, label.implicitHeight)
    padding: 0
    opacity: down ? 0.55 : 1
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: TextLabel {
        id: label
        text: control.text
        color: control.color
        style: control.style
        semibold: control.semibold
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
