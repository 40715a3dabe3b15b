import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design

// A small capsule under the status naming a setting that is on: its icon and text in `tone`, on
// a faint fill of the same colour with an outline. Interactive ones are a Badge button: they take
// clicks, show a tooltip and follow the pointer (eased); the others are a label.
ButtonBase {
    id: badge

    kind: ButtonStyle.Badge
    restFill: tone
    radius: height / 2
    returnClicks: interactive
    // Not interactive is a label, not a disabled button: it does not fade.
    opacity: interactive ? look.opacity : 1

    property string iconName
    property color tone: Theme.warning
    // A label's fill and outline in its tone; an interactive badge takes them from ButtonStyle.
    property real fillOpacity: 0.08
    property real outlineOpacity: 0.35
    property bool interactive: false
    property string accessibleName: text
    property string toolTipText

    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 12
    enabled: interactive
    hoverEnabled: interactive
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    Accessible.role: interactive ? Accessible.Button : Accessible.StaticText
    Accessible.name: accessibleName
    Accessible.onPressAction: if (interactive) clicked()

    HoverTip { text: badge.toolTipText; shown: badge.interactive && badge.hovered }

    background: Rectangle {
        radius: badge.radius
        antialiasing: true
        color: badge.interactive ? badge.look.fill : Theme.withOpacity(badge.tone, badge.fillOpacity)
        border.width: 1
        border.color: badge.interactive ? badge.look.border : Theme.withOpacity(badge.tone, badge.outlineOpacity)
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
