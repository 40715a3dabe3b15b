import QtQuick
import QtQuick.Shapes
import Nimbra.Design

// The spinner around the connect button while the server is switched: an arc from the top,
// turning clockwise by itself, and only while it is on screen.
Item {
    id: root
    implicitWidth: Theme.ringDiameter
    implicitHeight: Theme.ringDiameter

    readonly property bool spinning: turn.running

    Shape {
        id: arc
        anchors.fill: parent

        ShapePath {
            strokeColor: Theme.warning
            strokeWidth: Effects.spinLineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10

            PathAngleArc {
                centerX: arc.width / 2
                centerY: arc.height / 2
                radiusX: Math.min(arc.width, arc.height) / 2
                radiusY: radiusX
                startAngle: -90
                sweepAngle: 360 * Effects.spinArcTrim
            }
        }
    }

    NumberAnimation {
        id: turn
        target: arc
        property: "rotation"
        from: 0
        to: 360
        duration: Effects.spinPeriodMs
        loops: Animation.Infinite
        running: root.OnScreen.shown
    }
}
