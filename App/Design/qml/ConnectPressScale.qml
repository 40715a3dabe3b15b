import QtQuick
import Nimbra.Design

// Holds a button's label and sinks it slightly about its centre while `pressed`.
Item {
    id: press
    property bool pressed: false

    scale: pressed ? Effects.pressedScale : 1

    Behavior on scale {
        enabled: press.OnScreen.shown
        NumberAnimation {
            duration: Effects.pressMs
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        }
    }
}
