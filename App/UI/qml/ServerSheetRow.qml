import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// One row of the server sheet: flag, name, protocol and the check mark or lock.
RowBase {
    id: row

    property string name
    property string subtitle
    property string country
    property string flagUrl
    property bool selectable: true
    property bool selected: false
    // "checkmark", "lock" or empty.
    property string trailing
    property string a11yLabel

    implicitHeight: Math.max(48, content.implicitHeight + topPadding + bottomPadding)
    leftPadding: Theme.space16
    rightPadding: Theme.space16
    topPadding: Theme.space10
    bottomPadding: Theme.space10

    // One choice of several: checked on the chosen server.
    Accessible.name: a11yLabel
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.selectable: true
    Accessible.selected: selected

    contentItem: RowLayout {
        id: content
        spacing: Theme.space12

        FlagCircle {
            size: Theme.icon30
            country: row.country
            flagUrl: row.flagUrl
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            TextLabel {
                objectName: "serverName"
                Layout.fillWidth: true
                text: row.name
                color: row.selectable ? Theme.text : Theme.secondary
                wrapMode: Text.Wrap
            }
            TextLabel {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                style: Theme.footnote
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }
        Icon {
            objectName: "serverTrailing"
            visible: row.trailing.length > 0
            name: row.trailing === "lock" ? "lock.fill" : row.trailing
            size: Theme.subheadline + 3
            color: row.trailing === "lock" ? Theme.dim : Theme.tint
        }
    }
}
