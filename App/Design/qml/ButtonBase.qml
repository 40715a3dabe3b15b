import QtQuick
import QtQuick.Templates as T
import Nimbra.Design

// Every button of the application. `kind` picks the colours of each state (normal, hovered,
// pressed, disabled) from ButtonStyle; keyboard focus shows the focus ring. Kinds that leave
// the label's colour to the button draw it in `color`. A button with content of its own sets
// `contentItem`.
T.Button {
    id: control

    property int kind: ButtonStyle.Neutral
    property color color: Theme.text
    // A Neutral button's or a Row's resting fill (pressing still shows the pressed card), a
    // Badge's tone.
    property color restFill: kind === ButtonStyle.Row ? "transparent" : Theme.card
    property int labelStyle: Theme.body
    property bool semibold: false
    property real radius: Theme.radius14
    // Return and Enter work the focused button as Space does; off where Return belongs to
    // something else around the button.
    property bool returnClicks: true
    // The focus ring inside the edge: for rows as wide as a list that clips them.
    property bool insetFocusRing: false
    // Draws the hovered look without a pointer: the gallery shows every state.
    property bool showHovered: false
    readonly property var look: ButtonStyle.look(kind, enabled, down, hovered || showHovered, restFill)

    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: look.opacity
    Accessible.name: text
    // A hidden button is no element a screen reader should find.
    Accessible.ignored: !visible
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: event => returnClicks ? clicked() : (event.accepted = false)
    Keys.onEnterPressed: event => returnClicks ? clicked() : (event.accepted = false)

    contentItem: TextLabel {
        text: control.text
        style: control.labelStyle
        semibold: control.semibold
        color: control.look.hasLabel ? control.look.label : control.color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: control.radius
        color: control.look.gradient ? "transparent" : control.look.fill
        border.width: control.look.border.a > 0 ? 1 : 0
        border.color: control.look.border
        antialiasing: true
        Rectangle {
            anchors.fill: parent
            visible: control.look.gradient
            radius: parent.radius
            antialiasing: true
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop {
                    position: 0
                    color: control.look.fill
                }
                GradientStop {
                    position: 1
                    color: control.look.fillEnd
                }
            }
        }
        FocusRing {
            control: control
            anchors.margins: control.insetFocusRing ? Theme.space2 : -Theme.focusRingGap
            radius: control.insetFocusRing ? Theme.radius8 : parent.radius + Theme.focusRingGap
        }
    }
}
