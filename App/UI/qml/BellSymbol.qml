import QtQuick
import Nimbra.Design

// The notification bell: with a badge while something is unread; each ring wiggles it twice,
// 0.6 s apart, unless motion is reduced.
Icon {
    id: symbol

    required property var ringer  // BellRinger

    name: ringer ? ringer.icon : "bell"
    template: !ringer || ringer.unread < 1
    size: 18
    color: Theme.light
    transformOrigin: Item.Top

    property int effect: ringer ? ringer.effectValue : 0
    onEffectChanged: if (ringer && ringer.animate) wiggle.restart()

    component Swing: SequentialAnimation {
        NumberAnimation { target: symbol; property: "rotation"; to: 14; duration: 90; easing.type: Easing.OutQuad }
        NumberAnimation { target: symbol; property: "rotation"; to: -12; duration: 140; easing.type: Easing.InOutQuad }
        NumberAnimation { target: symbol; property: "rotation"; to: 8; duration: 120; easing.type: Easing.InOutQuad }
        NumberAnimation { target: symbol; property: "rotation"; to: 0; duration: 110; easing.type: Easing.OutQuad }
    }
    SequentialAnimation {
        id: wiggle
        Swing {}
        PauseAnimation { duration: 600 }
        Swing {}
    }
}
