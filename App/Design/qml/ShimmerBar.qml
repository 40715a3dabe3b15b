import QtQuick
import Nimbra.Design

// A loading placeholder: a rounded bar, 14 high, with a highlight sweeping left to right. It spans
// `fraction` of the width it is given (the whole width when 0); the highlight's travel is the
// given width, also when the bar is narrower.
Item {
    id: bar
    property real fraction: 0
    property real phase: -1

    width: parent ? parent.width : 0
    implicitHeight: Theme.size14
    height: implicitHeight
    Accessible.ignored: true

    readonly property real barWidth: Rules.shimmerWidth(width, fraction)
    readonly property real r: Math.min(7, barWidth / 2, height / 2)

    NumberAnimation on phase {  // qmllint disable property
        from: -1
        to: 1
        duration: Theme.duration1400
        loops: Animation.Infinite
        running: bar.OnScreen.shown && bar.barWidth > 0
    }

    // The highlight's colour at full strength.
    readonly property color glowColor: Qt.rgba(35 / 255, 44 / 255, 66 / 255, 1)
    // Where a point of the sweep falls along the bar (0 to 1 of barWidth, clamped): 0 is its start,
    // 0.5 its brightest middle, 1 its end; the sweep spans the given width from phase * width.
    function along(t) {
        return barWidth > 0 ? Math.max(0, Math.min(1, (phase + t) * width / barWidth)) : 0;
    }
    // The highlight at `p` along the bar: rising to full and falling again across the sweep.
    function glowAt(p) {
        const t = width > 0 ? p * barWidth / width - phase : 0;
        const strength = t <= 0 || t >= 1 ? 0 : 1 - Math.abs(2 * t - 1);
        return Qt.rgba(glowColor.r, glowColor.g, glowColor.b, strength);
    }

    // Rounded rectangles, not a Shape: a Shape rebuilds its whole path for each coordinate that
    // changes, and every width change moves them all.
    Rectangle {
        width: bar.barWidth
        height: bar.height
        radius: bar.r
        visible: bar.barWidth > 0
        color: Qt.rgba(28 / 255, 36 / 255, 52 / 255, 1)

        Rectangle {
            anchors.fill: parent
            radius: bar.r
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: bar.glowAt(0) }
                GradientStop { position: bar.along(0); color: bar.glowAt(bar.along(0)) }
                GradientStop { position: bar.along(0.5); color: bar.glowAt(bar.along(0.5)) }
                GradientStop { position: bar.along(1); color: bar.glowAt(bar.along(1)) }
                GradientStop { position: 1; color: bar.glowAt(1) }
            }
        }
    }
}
