import QtQuick
import Nimbra.Design

// Three dots beside a status text while the connection changes, pulsing one after another;
// they move only while on screen and start again from dim each time they come back.
Row {
    id: root
    property color color: Theme.tint

    readonly property bool pulsing: root.OnScreen.shown
    spacing: Effects.dotSpacing
    Accessible.ignored: true

    Repeater {
        model: 3

        Rectangle {
            id: dot
            required property int index
            width: Effects.dotSize
            height: Effects.dotSize
            radius: width / 2
            color: root.color
            opacity: Effects.dotDimOpacity

            SequentialAnimation {
                running: root.pulsing

                PropertyAction {
                    target: dot
                    property: "opacity"
                    value: Effects.dotDimOpacity
                }
                PauseAnimation {
                    duration: dot.index * Effects.dotStaggerMs
                }
                SequentialAnimation {
                    loops: Animation.Infinite

                    NumberAnimation {
                        target: dot
                        property: "opacity"
                        to: 1
                        duration: Effects.dotPulseMs
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
                    }
                    NumberAnimation {
                        target: dot
                        property: "opacity"
                        to: Effects.dotDimOpacity
                        duration: Effects.dotPulseMs
                        easing.type: Easing.BezierSpline
                        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
                    }
                }
            }
        }
    }
}
