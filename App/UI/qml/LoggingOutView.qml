import QtQuick
import Nimbra.Design

// While the sign-out runs.
Item {
    objectName: "LoggingOutView"

    Column {
        anchors.centerIn: parent
        spacing: Theme.space22
        BrandLoader {
            objectName: "loggingOutLoader"
            anchors.horizontalCenter: parent.horizontalCenter
            size: Theme.icon112
        }
        TextLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.get("logging_out")
            style: Theme.subheadline
            color: Theme.secondary
        }
    }
}
