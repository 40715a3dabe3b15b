import QtQuick
import QtQuick.Shapes
import Nimbra.Design

// The brand's loading mark: a gradient arc over 27 % of a ring turning once per 1.6 s around the
// breathing logo. The animations run only while the loader is on screen and start from the resting
// look.
Item {
    id: loader
    property real size: Theme.icon60
    readonly property real line: size / 60

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Animation
    Accessible.name: Texts.get("loading")

    Shape {
        anchors.fill: parent
        ShapePath {
            fillColor: "transparent"
            strokeColor: Theme.ringTrack
            strokeWidth: loader.line
            PathAngleArc {
                centerX: loader.size / 2
                centerY: loader.size / 2
                radiusX: (loader.size - loader.line) / 2
                radiusY: radiusX
                startAngle: 0
                sweepAngle: 360
            }
        }
    }

    // The arc is filled as a band (outer edge, round cap, inner edge, round cap) so that it can
    // carry the angular gradient; a stroke takes only a plain colour.
    Shape {
        id: arc
        anchors.fill: parent
        readonly property real c: loader.size / 2
        readonly property real outer: (loader.size - loader.line) / 2 + loader.line / 2
        readonly property real inner: outer - loader.line
        readonly property real cap: loader.line / 2
        readonly property real end: 0.27 * 2 * Math.PI

        ShapePath {
            strokeWidth: -1
            fillGradient: ConicalGradient {
                centerX: arc.c
                centerY: arc.c
                angle: 0
                // Counter-clockwise stops: the arc runs clockwise from 0°.
                GradientStop { position: 0; color: Theme.gradientEnd }
                GradientStop { position: 1; color: Theme.gradientStart }
            }
            startX: arc.c + arc.outer
            startY: arc.c
            PathArc {
                x: arc.c + arc.outer * Math.cos(arc.end)
                y: arc.c + arc.outer * Math.sin(arc.end)
                radiusX: arc.outer
                radiusY: arc.outer
            }
            PathArc {
                x: arc.c + arc.inner * Math.cos(arc.end)
                y: arc.c + arc.inner * Math.sin(arc.end)
                radiusX: arc.cap
                radiusY: arc.cap
            }
            PathArc {
                x: arc.c + arc.inner
                y: arc.c
                radiusX: arc.inner
                radiusY: arc.inner
                direction: PathArc.Counterclockwise
            }
            PathArc {
                x: arc.c + arc.outer
                y: arc.c
                radiusX: arc.cap
                radiusY: arc.cap
            }
        }

        // Not an Animator: its stop waits for a frame, which a hidden window never draws.
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: Theme.duration1600
            loops: Animation.Infinite
            running: loader.OnScreen.shown
        }
    }

    Icon {
        id: logo
        anchors.centerIn: parent
        name: "LogoIcon"
        template: false
        size: loader.size * 0.41
        opacity: 0.55
        scale: 0.94

        SequentialAnimation {
            running: loader.OnScreen.shown
            loops: Animation.Infinite
            onRunningChanged: if (!running) {
                logo.opacity = 0.55;
                logo.scale = 0.94;
            }
            ParallelAnimation {
                NumberAnimation { target: logo; property: "opacity"; from: 0.55; to: 1; duration: Theme.duration2000; easing.type: Theme.easeInOut }
                NumberAnimation { target: logo; property: "scale"; from: 0.94; to: 1; duration: Theme.duration2000; easing.type: Theme.easeInOut }
            }
            ParallelAnimation {
                NumberAnimation { target: logo; property: "opacity"; from: 1; to: 0.55; duration: Theme.duration2000; easing.type: Theme.easeInOut }
                NumberAnimation { target: logo; property: "scale"; from: 1; to: 0.94; duration: Theme.duration2000; easing.type: Theme.easeInOut }
            }
        }
    }
}
