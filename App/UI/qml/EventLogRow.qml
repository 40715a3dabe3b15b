import QtQuick
import Nimbra.Design

// One journal entry: its time, a dot in the colour of what happened, and its English text. To a
// screen reader the row is one element, time and text.
Item {
    id: row

    // {id, time, text, tone, label} of LogPaneModel.days.
    required property var entry
    // The time column's width, the same on every row.
    property real timeWidth: time.implicitWidth

    implicitHeight: Math.max(time.implicitHeight, message.implicitHeight) + 2 * Theme.space5
    Accessible.role: Accessible.StaticText
    Accessible.name: entry.label

    TextLabel {
        id: time
        objectName: "eventLogRowTime"
        y: Theme.space5
        width: row.timeWidth
        text: row.entry.time
        color: Theme.secondary
        Accessible.ignored: true
    }
    // Its centre 4 above the first line's baseline.
    Rectangle {
        id: dot
        objectName: "eventLogRowDot"
        x: time.width + Theme.space10
        y: time.y + time.baselineOffset - Theme.size4 - height / 2
        width: Theme.size8
        height: Theme.size8
        radius: width / 2
        color: {
            switch (row.entry.tone) {
            case "tint":
                return Theme.tint;
            case "error":
                return Theme.error;
            case "warning":
                return Theme.warning;
            default:
                return Theme.secondary;
            }
        }
    }
    TextLabel {
        id: message
        objectName: "eventLogRowText"
        x: dot.x + dot.width + Theme.space10
        y: Theme.space5
        width: Math.max(0, row.width - x)
        text: row.entry.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
}
