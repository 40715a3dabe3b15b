import QtQuick
import Nimbra.Design

// The hairline between rows of a group card; screens indent it with `indent`.
Item {
    property real indent: 0
    width: parent ? parent.width : 0
    implicitHeight: 0.5
    height: 0.5
    Rectangle {
        x: parent.indent
        width: parent.width - parent.indent
        height: parent.height
        color: Theme.border
    }
}
