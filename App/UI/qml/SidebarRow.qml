import QtQuick
import Nimbra.Design

// One section of the sidebar: its icon and title on the card colour while selected.
RowBase {
    id: row

    required property var section
    property bool selected: false

    restFill: selected ? Theme.card : "transparent"
    radius: Theme.radius8
    objectName: "sidebarRow_" + section.name
    implicitHeight: Math.max(18, title.implicitHeight) + topPadding + bottomPadding
    topPadding: Theme.space5
    bottomPadding: Theme.space5
    leftPadding: Theme.space8
    rightPadding: Theme.space8
    text: Texts.get(section.titleKey)

    Accessible.selectable: true
    Accessible.selected: selected

    contentItem: Row {
        spacing: Theme.space8
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: row.section.icon
            size: Theme.icon18
            color: row.selected ? Theme.text : Theme.withOpacity(Theme.text, 0.75)
        }
        TextLabel {
            id: title
            anchors.verticalCenter: parent.verticalCenter
            width: row.availableWidth - 26
            text: row.text
            color: row.selected ? Theme.text : Theme.secondary
            semibold: row.selected
            elide: Text.ElideRight
        }
    }
}
