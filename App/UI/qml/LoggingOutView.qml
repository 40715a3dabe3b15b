import QtQuick
import Nimbra.Design

// While the sign-out runs.
Item {
    objectName: "LoggingOutView"

    Column {
        anchors.centerIn: parent
        spacing: 22
        BrandLoader {
            objectName: "loggingOutLoader"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 112
        }
        TextLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Rules.text("logging_out")
            style: Theme.subheadline
            color: Theme.secondary
        }
    }
}
