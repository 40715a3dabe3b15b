import QtQuick
import Nimbra.Design

// The hairline between rows of a group card; screens indent it with `indent`. One device pixel
// tall: a thinner line covers no pixel's centre at some positions and vanishes there.
Item {
    property real indent: 0
    readonly property real hairline: 1 / Math.max(1, Screen.devicePixelRatio)
    width: parent ? parent.width : 0
    implicitHeight: hairline
    height: hairline
    Rectangle {
        x: parent.indent
        width: parent.width - parent.indent
        height: parent.height
        color: Theme.border
    }
}
