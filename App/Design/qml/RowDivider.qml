import QtQuick
import Nimbra.Design

// The hairline between rows of a group card; screens indent it with `indent`. It takes a whole
// point of the column and draws one device pixel near its top, starting on a whole device pixel
// of the window: at 1.25, 1.5 or 1.75 device pixels per point a line placed where the rows fall
// would cover one or two pixels by turns. Snapped down, never up: the next row's fill cannot
// reach into it.
Item {
    id: divider
    property real indent: 0
    readonly property real ratio: Math.max(1, Screen.devicePixelRatio)
    // From the item's top to the device pixel the line starts on; recomputed when the divider
    // or its row moves (what moves them all alike keeps them alike).
    property real snap: 0
    width: parent ? parent.width : 0
    implicitHeight: 1
    height: 1

    function place() {
        const top = mapToItem(null, 0, 0).y * ratio;
        snap = (Math.floor(top + 0.001) - top) / ratio;
    }
    onYChanged: place()
    onRatioChanged: place()
    Component.onCompleted: place()
    Connections {
        target: divider.parent
        function onYChanged() {
            divider.place();
        }
    }

    // One point tall, shrunk to one device pixel by a transform: the software renderer rounds a
    // rectangle's own height to whole points (half a point draws as one, or as nothing), but
    // not what a transform makes of it.
    Rectangle {
        x: parent.indent
        y: divider.snap
        width: parent.width - parent.indent
        height: 1
        color: Theme.border
        transform: Scale {
            yScale: 1 / divider.ratio
        }
    }
}
