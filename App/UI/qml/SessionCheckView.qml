import QtQuick
import Nimbra.Design

// While the stored sign-in is checked at launch. The sign-in issue brings the full screen.
Item {
    objectName: "SessionCheckView"

    Column {
        anchors.centerIn: parent
        spacing: 22
        BrandLoader {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 112
        }
        TextLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Rules.text("session_checking")
            style: Theme.subheadline
            color: Theme.secondary
        }
    }
}
