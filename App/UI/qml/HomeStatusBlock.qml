import QtQuick
import Nimbra.Design
import Nimbra.UI

// Under the connect control: the status with its dots, then, while the tunnel is up and settled,
// the time connected and the exit address, fading in and out.
Column {
    id: block
    objectName: "statusBlock"

    required property HomeViewModel vm

    spacing: Theme.space6

    // The details keep their last texts while they fade out.
    readonly property real detailsOpacity: details.opacity

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Theme.space6
        // The connect button's name carries the status.
        Accessible.ignored: true

        TextLabel {
            id: statusLabel
            objectName: "statusText"
            text: block.vm.statusText
            style: Theme.title3
            font.weight: Font.Medium
            color: block.vm.statusColor
            Accessible.ignored: true
            Behavior on color {
                enabled: block.OnScreen.shown
                ColorAnimation {
                    duration: Theme.duration400
                    easing.type: Theme.easeInOut
                }
            }
        }
        Loader {
            objectName: "statusDots"
            anchors.verticalCenter: parent.verticalCenter
            active: block.vm.showsDots
            visible: active
            sourceComponent: BlinkingDots {
                color: statusLabel.color
            }
        }
    }

    Column {
        id: details
        objectName: "statusDetails"
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Theme.space6
        opacity: block.vm.detailsVisible ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            enabled: block.OnScreen.shown
            NumberAnimation {
                duration: Theme.duration350
                easing.type: Theme.easeInOut
            }
        }

        HomeDigitsText {
            objectName: "elapsedText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: block.vm.elapsedText
            style: Theme.subheadline
            color: Theme.secondary
            Accessible.name: block.vm.elapsedA11yLabel
        }
        HomeDigitsText {
            objectName: "addressText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: block.vm.addressText
            style: Theme.subheadline
            color: Theme.dim
            Accessible.name: block.vm.addressA11yLabel
        }
    }
}
