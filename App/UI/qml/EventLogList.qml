import QtQuick
import QtQuick.Controls.Basic as Controls
import Nimbra.Design

// The journal by day, the newest day first, each under its heading. The entries are English and
// read left to right whatever the interface language.
ListView {
    id: list
    objectName: "eventLogList"

    // LogPaneModel.days.
    required property var days

    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: days
    bottomMargin: Theme.space12
    Controls.ScrollBar.vertical: Controls.ScrollBar {
        policy: Controls.ScrollBar.AsNeeded
    }

    // One width for every time of the list.
    TextMetrics {
        id: widest
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        text: "00:00"
    }

    delegate: Column {
        id: day
        required property var modelData
        x: Theme.space16
        width: list.width - 2 * Theme.space16

        TextLabel {
            objectName: "eventLogDayTitle"
            width: parent.width
            topPadding: Theme.space12
            bottomPadding: Theme.space4
            text: day.modelData.title
            style: Theme.footnote
            semibold: true
            color: Theme.secondary
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Repeater {
            model: day.modelData.items
            delegate: EventLogRow {
                required property var modelData
                width: day.width
                entry: modelData
                timeWidth: Math.ceil(widest.advanceWidth)
            }
        }
    }
}
