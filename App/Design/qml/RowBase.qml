import QtQuick
import QtQuick.Templates as T
import Nimbra.Design

// A list row worked like a button (a sidebar section, a server, a message): drawn as ButtonBase's
// Row kind, but read by a screen reader as a list item with its selected or checked state. Qt
// reads every button as a push button, whatever role it is given, so a row is not one.
T.ItemDelegate {
    id: control

    // The resting fill: none, or the selection's.
    property color restFill: "transparent"
    property real radius: 0
    // The focus ring inside the edge: for rows as wide as a list that clips them.
    property bool insetFocusRing: true
    // Draws the hovered look without a pointer: the gallery shows every state.
    property bool showHovered: false
    readonly property var look: ButtonStyle.look(ButtonStyle.Row, enabled, down, hovered || showHovered, restFill)

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: look.opacity
    Accessible.name: text
    Accessible.ignored: !visible
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: control.radius
        color: control.look.fill
        border.width: control.look.border.a > 0 ? 1 : 0
        border.color: control.look.border
        antialiasing: true
        FocusRing {
            control: control
            anchors.margins: control.insetFocusRing ? Theme.space2 : -Theme.focusRingGap
            radius: control.insetFocusRing ? Theme.radius8 : parent.radius + Theme.focusRingGap
        }
    }
}
