import QtQuick
import Nimbra.Design

// The notification bell: with a red badge while something is unread; each ring wiggles it twice,
// 0.6 s apart, unless motion is reduced.
Icon {
    id: symbol

    required property var ringer  // BellRinger

    name: ringer ? ringer.icon : "bell"
    size: Theme.icon18
    color: Theme.light
    transformOrigin: Item.Top

    property int effect: ringer ? ringer.effectValue : 0
    onEffectChanged: if (ringer && ringer.animate) wiggle.restart()

    // The badge in its own colour over the icon's (the icon draws it at 18.75, 5.25 of 24).
    Rectangle {
        objectName: "bellBadge"
        visible: symbol.name === "bell.badge"
        width: symbol.size * 5.5 / 24
        height: width
        radius: width / 2
        x: symbol.size * 18.75 / 24 - width / 2
        y: symbol.size * 5.25 / 24 - height / 2
        color: Theme.unreadDot
    }

    component Swing: SequentialAnimation {
        NumberAnimation { target: symbol; property: "rotation"; to: 14; duration: Theme.duration90; easing.type: Theme.easeOut }
        NumberAnimation { target: symbol; property: "rotation"; to: -12; duration: Theme.duration140; easing.type: Theme.easeInOut }
        NumberAnimation { target: symbol; property: "rotation"; to: 8; duration: Theme.duration120; easing.type: Theme.easeInOut }
        NumberAnimation { target: symbol; property: "rotation"; to: 0; duration: Theme.duration110; easing.type: Theme.easeOut }
    }
    SequentialAnimation {
        id: wiggle
        Swing {}
        PauseAnimation { duration: Theme.duration600 }
        Swing {}
    }
}
