import QtQuick
import Nimbra.Design

// The round mark of a selectable card: a ring, filled in the middle when selected.
Item {
    id: mark
    property bool selected: false

    implicitWidth: Theme.icon22
    implicitHeight: Theme.icon22
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: Theme.size2 * 0.75  // the selection outline
        border.color: mark.selected ? Theme.tint : Theme.inputBorder
    }
    Rectangle {
        anchors.centerIn: parent
        visible: mark.selected
        width: Theme.size12
        height: Theme.size12
        radius: width / 2
        color: Theme.tint
    }
}
