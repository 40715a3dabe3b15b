import QtQuick
import Nimbra.Design

// The header of the web sheets: the page's domain (or title) and the done button, over a divider.
Item {
    id: header
    property string text
    property string domainObjectName
    property string buttonObjectName
    signal done

    implicitHeight: Theme.size56

    TextLabel {
        objectName: header.domainObjectName
        anchors.left: parent.left
        anchors.leftMargin: Theme.space16
        anchors.right: doneButton.left
        anchors.rightMargin: Theme.space12
        anchors.verticalCenter: parent.verticalCenter
        text: header.text
        style: Theme.subheadline
        color: Theme.secondary
        elide: Text.ElideMiddle
    }
    TextButton {
        id: doneButton
        objectName: header.buttonObjectName
        anchors.right: parent.right
        anchors.rightMargin: Theme.space16
        anchors.verticalCenter: parent.verticalCenter
        height: Math.max(implicitHeight, Theme.size44)
        text: Texts.get("btn_done")
        Accessible.name: Texts.get("btn_done")
        onClicked: header.done()
    }
    RowDivider {
        anchors.bottom: parent.bottom
        width: parent.width
    }
}
