import QtQuick
import QtQuick.Shapes
import Nimbra.Design

// A quiet spinner: a quarter arc turning once a second on a hairline ring, only while on screen.
Item {
    id: spinner
    property real size: Theme.icon20
    readonly property real r: (size - 2.4) / 2

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Animation
    Accessible.name: Texts.get("loading")
    Accessible.ignored: !visible

    Shape {
        anchors.fill: parent
        ShapePath {
            fillColor: "transparent"
            strokeColor: Theme.border
            strokeWidth: 2.4
            PathAngleArc {
                centerX: spinner.size / 2
                centerY: spinner.size / 2
                radiusX: spinner.r
                radiusY: spinner.r
                startAngle: 0
                sweepAngle: 360
            }
        }
    }
    Shape {
        anchors.fill: parent
        ShapePath {
            fillColor: "transparent"
            strokeColor: Theme.secondary
            strokeWidth: 2.4
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: spinner.size / 2
                centerY: spinner.size / 2
                radiusX: spinner.r
                radiusY: spinner.r
                startAngle: 0
                sweepAngle: 90
            }
        }
        // Not an Animator: its stop waits for a frame, which a hidden window never draws.
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: Theme.duration1000
            loops: Animation.Infinite
            running: spinner.OnScreen.shown
        }
    }
}
