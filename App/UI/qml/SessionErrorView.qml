import QtQuick
import Nimbra.Design

// A sign-in is stored but no profile could be had: try again. There is no sign-out here.
Item {
    id: view
    objectName: "SessionErrorView"

    required property var appState

    Column {
        anchors.centerIn: parent
        width: parent.width - 80
        spacing: Theme.space16

        Rectangle {
            objectName: "sessionErrorBadge"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Theme.size72
            height: Theme.size72
            radius: Theme.radius36
            color: Qt.rgba(163 / 255, 58 / 255, 58 / 255, 0.15)
            Icon {
                anchors.centerIn: parent
                name: "exclamationmark.circle"
                size: Theme.icon34
                color: Theme.error
            }
        }
        TextLabel {
            width: parent.width
            text: Texts.get("session_error_title")
            style: Theme.title3
            semibold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.Heading
        }
        TextLabel {
            width: parent.width
            text: Texts.get("session_error_text")
            style: Theme.subheadline
            color: Theme.secondary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Theme.size160
            height: retry.height + 6
            NeutralButton {
                id: retry
                objectName: "retryButton"
                y: 6
                width: Theme.size160
                text: Texts.get("btn_retry")
                onClicked: view.appState.startBootstrap()
            }
        }
    }
}
