import QtQuick
import Nimbra.Design

// What a list shows when it has nothing: icon, title and a short explanation.
Item {
    id: empty
    property string icon
    property string title
    property string text
    // Where the icon, title and text lie inside the padding: a screen centres them by these.
    readonly property real blockTop: column.y
    readonly property real blockHeight: column.implicitHeight

    width: parent ? parent.width : implicitWidth
    implicitWidth: Math.max(titleLabel.implicitWidth, 250)
    implicitHeight: column.implicitHeight + 70 + 30

    Column {
        id: column
        y: 70
        width: parent.width
        spacing: Theme.space10

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: empty.icon
            size: Theme.icon42
            color: Theme.emptyIcon
        }
        TextLabel {
            id: titleLabel
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: empty.title
            style: Theme.title3
            semibold: true
        }
        TextLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(250, parent.width)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: empty.text
            style: Theme.subheadline
            color: Theme.secondary
        }
    }
}
