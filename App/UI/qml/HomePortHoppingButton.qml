import QtQuick
import Nimbra.Design

// The round button beside the server capsule that opens the port-hopping settings.
ButtonBase {
    id: button
    objectName: "portHoppingButton"

    kind: ButtonStyle.Round
    implicitWidth: Theme.size44
    implicitHeight: Theme.size44
    radius: width / 2
    returnClicks: true
    Accessible.role: Accessible.Button
    Accessible.name: Texts.get("hy2_settings_title")

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: "solar-tuning"
            size: Theme.icon22
            color: Theme.light
        }
    }
}
