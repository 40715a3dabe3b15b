import QtQuick
import Nimbra.Design
import Nimbra.UI

// The server the tunnel uses, in a capsule that opens the server sheet: the flag, the name and the
// protocol, and the up-down chevron.
ButtonBase {
    id: capsule
    objectName: "serverCapsule"

    required property HomeViewModel vm

    implicitWidth: row.implicitWidth + 4
    implicitHeight: Math.max(44, row.implicitHeight + 16)
    kind: ButtonStyle.Round
    radius: height / 2
    returnClicks: true
    Accessible.role: Accessible.Button
    Accessible.name: vm.capsuleA11yLabel

    contentItem: Item {
        Row {
            id: row
            x: 2
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0

            Item {
                width: Theme.size44
                height: Theme.size28
                anchors.verticalCenter: parent.verticalCenter
                FlagCircle {
                    objectName: "capsuleFlag"
                    anchors.centerIn: parent
                    country: capsule.vm.serverCountry
                    flagUrl: capsule.vm.serverFlagUrl
                    size: Theme.icon28
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0
                Accessible.ignored: true
                TextLabel {
                    objectName: "capsuleTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: capsule.vm.serverTitle
                    style: Theme.subheadline
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.ignored: true
                }
                TextLabel {
                    objectName: "capsuleSubtitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: text.length > 0
                    text: capsule.vm.serverSubtitle
                    style: Theme.caption
                    color: Theme.secondary
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.ignored: true
                }
            }
            Item {
                width: Theme.size44
                height: Theme.size20
                anchors.verticalCenter: parent.verticalCenter
                Icon {
                    anchors.centerIn: parent
                    name: "chevron.up.chevron.down"
                    size: Theme.icon13
                    color: Theme.dim
                }
            }
        }
    }
}
