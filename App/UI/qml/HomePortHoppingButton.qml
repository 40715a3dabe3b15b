import QtQuick
import QtQuick.Templates as T
import Nimbra.Design

// The round button beside the server capsule that opens the port-hopping settings.
T.AbstractButton {
    id: button
    objectName: "portHoppingButton"

    implicitWidth: 44
    implicitHeight: 44
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: Rules.text("hy2_settings_title")
    Accessible.onPressAction: clicked()
    // Return works the focused button as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: width / 2
        color: button.down ? Theme.cardPressed : Theme.card
        border.width: 1
        border.color: Theme.border
        antialiasing: true
        FocusRing {
            control: button
        }
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: "solar-tuning"
            size: 22
            color: Theme.light
        }
    }
}
