import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design

// A borderless toolbar button around an icon (its children); a tooltip names it.
ButtonBase {
    id: button

    property string accessibleName
    property string toolTipText: accessibleName
    default property alias content: holder.data

    kind: ButtonStyle.Toolbar
    implicitWidth: Theme.size34
    implicitHeight: Theme.size30
    padding: 0
    radius: Theme.radius7

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName

    HoverTip { text: button.toolTipText; shown: button.hovered }

    contentItem: Item {
        id: holder
    }
}
