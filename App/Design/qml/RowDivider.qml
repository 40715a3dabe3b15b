import QtQuick
import Nimbra.Design

// The hairline between rows of a group card; screens indent it with `indent`. It takes a whole
// point of the column and draws one device pixel at its top: a thinner line, or one the next
// row's fill reaches into, vanishes at some positions (the software renderer rounds each shape
// outwards to whole points).
Item {
    property real indent: 0
    width: parent ? parent.width : 0
    implicitHeight: 1
    height: 1
    Rectangle {
        x: parent.indent
        width: parent.width - parent.indent
        height: 1 / Math.max(1, Screen.devicePixelRatio)
        color: Theme.border
    }
}
