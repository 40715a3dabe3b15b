import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nimbra.Design

// A small capsule under the status naming a setting that is on: its icon and text in `tone`, on
// a faint fill of the same colour with an outline. Interactive ones take clicks, show a tooltip
// and follow the pointer (`hoverShown`, eased).
T.AbstractButton {
    id: badge

    property string iconName
    property color tone: Theme.warning
    property real fillOpacity: 0.08
    property real outlineOpacity: 0.35
    property bool interactive: false
    property string accessibleName: text
    property string toolTipText

    // The pointer is over the badge.
    readonly property bool hoverShown: interactive && hovered

    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 12
    enabled: interactive
    hoverEnabled: interactive
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    Accessible.role: interactive ? Accessible.Button : Accessible.StaticText
    Accessible.name: accessibleName
    Accessible.onPressAction: if (interactive) clicked()
    // Return works the focused badge as Space does.
    Keys.onReturnPressed: if (interactive) clicked()
    Keys.onEnterPressed: if (interactive) clicked()

    ToolTip.visible: interactive && hovered && toolTipText !== ""
    ToolTip.delay: Theme.duration600
    ToolTip.text: toolTipText

    background: Rectangle {
        radius: height / 2
        antialiasing: true
        color: Theme.withOpacity(badge.tone, badge.fillOpacity)
        border.width: 1
        border.color: Theme.withOpacity(badge.tone, badge.outlineOpacity)
        Behavior on color {
            enabled: badge.OnScreen.shown
            ColorAnimation {
                duration: Theme.duration150
                easing.type: Theme.easeOut
            }
        }
        Behavior on border.color {
            enabled: badge.OnScreen.shown
            ColorAnimation {
                duration: Theme.duration150
                easing.type: Theme.easeOut
            }
        }
        FocusRing {
            control: badge
        }
    }

    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: Theme.space6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: badge.iconName
                size: Theme.icon12
                color: badge.tone
            }
            TextLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: badge.text
                style: Theme.caption
                color: badge.tone
                Accessible.ignored: true
            }
        }
    }
}
