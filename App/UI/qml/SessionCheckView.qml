import QtQuick
import Nimbra.Design

// While the stored sign-in is checked at launch, and over the sign-in screen while its code is
// exchanged.
Item {
    objectName: "SessionCheckView"

    Column {
        anchors.centerIn: parent
        spacing: Theme.space22
        BrandLoader {
            objectName: "sessionCheckLoader"
            anchors.horizontalCenter: parent.horizontalCenter
            size: Theme.icon112
        }
        TextLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.get("session_checking")
            style: Theme.subheadline
            color: Theme.secondary
        }
    }
}
