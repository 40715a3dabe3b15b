import QtQuick
import Nimbra.Design

// Rows stacked without spacing on a rounded card. Rows take the card's width.
Rectangle {
    id: card
    property color fill: Theme.card
    default property alias content: rows.data

    width: parent ? parent.width : implicitWidth
    implicitWidth: rows.implicitWidth
    implicitHeight: rows.implicitHeight
    radius: Theme.radius14
    color: fill

    Column {
        id: rows
        width: card.width
        onChildrenChanged: card.fitRows()
        onWidthChanged: card.fitRows()
    }

    function fitRows() {
        for (let i = 0; i < rows.children.length; ++i)
            rows.children[i].width = rows.width;
    }
}
