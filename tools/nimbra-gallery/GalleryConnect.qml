import QtQuick
import Nimbra.Design

// The connect control's effects at fixed times.
Column {
    spacing: 20
    Caption { text: "Connect control: connected at 1.2 s, connecting, switching with a refused press" }
    Row {
        spacing: 24
        Item {
            width: 290.304; height: 290.304; clip: true
            AuraBreathLayer { anchors.centerIn: parent; elapsed: 1.2 }
            WaveBand { anchors.centerIn: parent; elapsed: 1.2 - 0.168; period: 5.4 }
            WaveBand { anchors.centerIn: parent; elapsed: 1.2 - 0.9; period: 7.9; echo: true }
            ButtonGlow { anchors.centerIn: parent; alpha: 0.55; spread: 1.65 }
            Rectangle { anchors.centerIn: parent; width: 202.176; height: width; radius: width / 2
                        antialiasing: true; color: Theme.card; border.color: Theme.tint }
        }
        Item {
            width: 290.304; height: 290.304; clip: true
            ButtonGlow { anchors.centerIn: parent; alpha: 0.3; spread: 0.65 }
            Rectangle { anchors.centerIn: parent; width: 202.176; height: width; radius: width / 2
                        antialiasing: true; color: Theme.card; border.color: Theme.tint }
        }
        Item {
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
