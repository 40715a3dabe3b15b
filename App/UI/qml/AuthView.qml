import QtQuick
import Nimbra.Design

// Sign-in and registration; a stand-in until the sign-in issue replaces it.
Item {
    id: view
    objectName: "AuthView"

    required property var appState

    Column {
        anchors.centerIn: parent
        width: Math.min(360, parent.width - 80)
        spacing: Theme.space12
        TextLabel {
            width: parent.width
            text: Texts.get("btn_login")
            style: Theme.title
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.Heading
        }
        TextLabel {
            objectName: "placeholderNote"
            width: parent.width
            text: Texts.get("screen_coming_later")
            style: Theme.subheadline
            color: Theme.secondary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
