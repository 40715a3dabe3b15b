import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nimbra.Design

// A menu of the menu bar: its items show their shortcuts, dimmed while disabled.
Menu {
    id: menu
    topPadding: Theme.space4
    bottomPadding: Theme.space4

    // The menu's rows (actions and separators), made into items when the menu first opens: the
    // window's first frame waits for none of them. The actions exist from the start, and with
    // them their shortcuts.
    property list<QtObject> entries
    property bool filled: false

    function fill() {
        if (filled)
            return;
        for (let i = 0; i < entries.length; ++i) {
            const entry = entries[i];
            if (typeof entry.trigger === "function")
                addAction(entry);
            else
                addItem(entry);
        }
        filled = true;
    }

    onAboutToShow: fill()

    delegate: MenuItem {
        id: item
        implicitWidth: Math.max(240, row.implicitWidth + leftPadding + rightPadding)
        implicitHeight: Theme.size30
        leftPadding: Theme.space12
        rightPadding: Theme.space12
        Accessible.name: text

        contentItem: Item {
            implicitWidth: row.implicitWidth
            Row {
                id: row
                anchors.fill: parent
                spacing: Theme.space24
                TextLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - shortcutLabel.width - parent.spacing
                    text: item.text
                    color: item.enabled ? Theme.text : Theme.dim
                    elide: Text.ElideRight
                }
                TextLabel {
                    id: shortcutLabel
                    objectName: "menuShortcut"
                    anchors.verticalCenter: parent.verticalCenter
                    text: item.action && item.action.shortcut ? String(item.action.shortcut) : ""
                    style: Theme.callout
                    color: !item.enabled ? Theme.dim : item.highlighted ? Theme.secondaryOnHighlight : Theme.secondary
                }
            }
        }
        background: Rectangle {
            x: 4
            width: item.width - 8
            height: item.height
            radius: Theme.radius6
            color: item.down ? Theme.cardPressed : item.highlighted ? Theme.segmentActive : "transparent"
        }
    }

    background: Rectangle {
        implicitWidth: Theme.size240
        color: Theme.card
        border.color: Theme.border
        radius: Theme.radius8
    }
}
