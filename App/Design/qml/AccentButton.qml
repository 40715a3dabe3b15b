import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Nimbra.Design

// The primary call to action on the brand gradient. `compact` is the small capsule that hugs its
// label; otherwise the button takes the whole width it is given.
T.Button {
    id: control
    property bool compact: false

    implicitWidth: compact ? label.implicitWidth + 32 : Math.max(label.implicitWidth + 32, 120)
    implicitHeight: compact ? 44 : 50
    Layout.fillWidth: !compact
    focusPolicy: Qt.StrongFocus
    Accessible.name: text

    contentItem: TextLabel {
        id: label
        text: control.text
        style: control.compact ? Theme.subheadline : Theme.body
        semibold: true
        color: control.down ? Theme.brightened(Theme.bg, -0.06) : Theme.bg
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    leftPadding: 16
    rightPadding: 16

    background: Rectangle {
        radius: control.compact ? height / 2 : 14
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop {
                position: 0
                color: control.down ? Theme.gradientStartPressed : Theme.gradientStart
            }
            GradientStop {
                position: 1
                color: control.down ? Theme.gradientEndPressed : Theme.gradientEnd
            }
        }
        FocusRing {
            control: control
        }
    }
}
