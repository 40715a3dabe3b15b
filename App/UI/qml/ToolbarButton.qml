import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nimbra.Design

// A borderless toolbar button around an icon (its children); a tooltip names it.
T.AbstractButton {
    id: button

    property string accessibleName
    property string toolTipText: accessibleName
    default property alias content: holder.data

    implicitWidth: 34
    implicitHeight: 30
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    opacity: enabled ? 1 : 0.55

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName

    ToolTip.visible: hovered && toolTipText !== ""
    ToolTip.delay: 600
    ToolTip.text: toolTipText

    contentItem: Item {
        id: holder
    }
    background: Rectangle {
        radius: 7
        color: button.down ? Theme.cardPressed : button.hovered ? Theme.card : "transparent"
        FocusRing {
            control: button
        }
    }
}
