import QtQuick
import Nimbra.Design

// The connect control's effects at fixed times.
Column {
    spacing: 20
    Caption { text: "Connect control: connected at 1.2 s, connecting, switching with a refused press" }
    Row {
        spacing: 24
        // The glows reach far past the control's 290.304 frame: the stage holds all they show,
        // so none of them ends in an edge or lies over its neighbours.
        Item {
            width: 2 * Math.max(aura.reach, wave.reach, echo.reach, glow.reach, 145.152)
            height: width
            AuraBreathLayer { id: aura; anchors.centerIn: parent; elapsed: 1.2 }
            WaveBand { id: wave; anchors.centerIn: parent; elapsed: 1.2 - 0.168; period: 5.4 }
            WaveBand { id: echo; anchors.centerIn: parent; elapsed: 1.2 - 0.9; period: 7.9; echo: true }
            ButtonGlow { id: glow; anchors.centerIn: parent; alpha: 0.55; spread: 1.65 }
            Rectangle { anchors.centerIn: parent; width: 202.176; height: width; radius: width / 2
                        antialiasing: true; color: Theme.card; border.color: Theme.tint }
        }
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 2 * Math.max(idle.reach, 145.152); height: width
            ButtonGlow { id: idle; anchors.centerIn: parent; alpha: 0.3; spread: 0.65 }
            Rectangle { anchors.centerIn: parent; width: 202.176; height: width; radius: width / 2
                        antialiasing: true; color: Theme.card; border.color: Theme.tint }
        }
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: 290.304; height: 290.304
            Rectangle { anchors.centerIn: parent; width: 259.2; height: width; radius: width / 2
                        antialiasing: true; color: "transparent"
                        border.color: Theme.ringTrack; border.width: 3.888 }
            SpinningArc { anchors.centerIn: parent }
            ConnectPressScale {
                anchors.centerIn: parent; width: 202.176; height: width; pressed: true
                transform: ShakeEffect { shakes: 0.125 }
                Rectangle { anchors.fill: parent; radius: width / 2; antialiasing: true
                            color: Theme.card; border.color: Theme.error; border.width: 1.5 }
            }
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            TextLabel { text: "Connecting"; color: Theme.tint }
            BlinkingDots { anchors.verticalCenter: parent.verticalCenter; color: Theme.tint }
        }
    }
}
