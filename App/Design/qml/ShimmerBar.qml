import QtQuick
import QtQuick.Shapes
import Nimbra.Design

// A loading placeholder: a rounded bar, 14 high, with a highlight sweeping left to right. It spans
// `fraction` of the width it is given (the whole width when 0); the highlight's travel is the
// given width, also when the bar is narrower.
Item {
    id: bar
    property real fraction: 0
    property real phase: -1

    width: parent ? parent.width : 0
    implicitHeight: 14
    height: implicitHeight
    Accessible.ignored: true

    readonly property real barWidth: Rules.shimmerWidth(width, fraction)
    readonly property real r: Math.min(7, barWidth / 2, height / 2)

    NumberAnimation on phase {
        from: -1
        to: 1
        duration: 1400
        loops: Animation.Infinite
        running: bar.OnScreen.shown && bar.barWidth > 0
    }

    Shape {
        width: bar.barWidth
        height: bar.height
        visible: bar.barWidth > 0

        ShapePath {
            strokeWidth: -1
            startX: bar.r
            startY: 0
            PathLine { x: bar.barWidth - bar.r; y: 0 }
            PathArc { x: bar.barWidth; y: bar.r; radiusX: bar.r; radiusY: bar.r }
            PathLine { x: bar.barWidth; y: bar.height - bar.r }
            PathArc { x: bar.barWidth - bar.r; y: bar.height; radiusX: bar.r; radiusY: bar.r }
            PathLine { x: bar.r; y: bar.height }
            PathArc { x: 0; y: bar.height - bar.r; radiusX: bar.r; radiusY: bar.r }
            PathLine { x: 0; y: bar.r }
            PathArc { x: bar.r; y: 0; radiusX: bar.r; radiusY: bar.r }
            fillColor: Qt.rgba(28 / 255, 36 / 255, 52 / 255, 1)
        }
        ShapePath {
            strokeWidth: -1
            startX: bar.r
            startY: 0
            PathLine { x: bar.barWidth - bar.r; y: 0 }
            PathArc { x: bar.barWidth; y: bar.r; radiusX: bar.r; radiusY: bar.r }
            PathLine { x: bar.barWidth; y: bar.height - bar.r }
            PathArc { x: bar.barWidth - bar.r; y: bar.height; radiusX: bar.r; radiusY: bar.r }
            PathLine { x: bar.r; y: bar.height }
            PathArc { x: 0; y: bar.height - bar.r; radiusX: bar.r; radiusY: bar.r }
            PathLine { x: 0; y: bar.r }
            PathArc { x: bar.r; y: 0; radiusX: bar.r; radiusY: bar.r }
            fillGradient: LinearGradient {
                x1: bar.phase * bar.width
                y1: 0
                x2: (bar.phase + 1) * bar.width
                y2: 0
                GradientStop { position: 0; color: Qt.rgba(35 / 255, 44 / 255, 66 / 255, 0) }
                GradientStop { position: 0.5; color: Qt.rgba(35 / 255, 44 / 255, 66 / 255, 1) }
                GradientStop { position: 1; color: Qt.rgba(35 / 255, 44 / 255, 66 / 255, 0) }
            }
        }
    }
}
