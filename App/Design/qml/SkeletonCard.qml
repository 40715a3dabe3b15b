import QtQuick
import Nimbra.Design

// A group card of `rows` placeholder rows while a list loads.
GroupCard {
    id: skeleton
    property int rows: 1
    fill: Theme.card
    Accessible.ignored: true

    Repeater {
        model: Math.max(0, skeleton.rows)
        delegate: Column {
            id: entry
            required property int index
            width: skeleton.width

            RowDivider {
                visible: entry.index > 0
                indent: 16
            }
            Item {
                id: row
                width: entry.width
                height: Math.max(56, bars.height + 24)
                // What the two left bars share: the row less its padding, the spacing and the
                // trailing bar.
                readonly property real available: Math.max(0, width - 32 - 12 - 56)

                Column {
                    id: bars
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: row.available
                    spacing: Theme.space7
                    ShimmerBar {
                        width: row.available
                        fraction: Rules.skeletonFirstBar(entry.index)
                    }
                    ShimmerBar {
                        width: row.available
                        fraction: 0.38
                    }
                }
                ShimmerBar {
                    x: row.width - 16 - 56
                    anchors.verticalCenter: parent.verticalCenter
                    width: Theme.size56
                    height: Theme.size20
                }
            }
        }
    }
}
