import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// The first step: the logo, then sign in and register.
ColumnLayout {
    id: form
    objectName: "authLanding"

    required property var model

    spacing: 0

    // The logo, 190 points wide at its own proportions.
    Icon {
        Layout.alignment: Qt.AlignHCenter
        name: "logo-full"
        template: false
        // A layout reads the implicit size.
        implicitWidth: Theme.size160 + Theme.size30
        implicitHeight: implicitWidth * Theme.size32 / (Theme.size120 + Theme.size22)
    }

    ColumnLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: Theme.space32
        Layout.maximumWidth: Theme.size280
        Layout.fillWidth: true
        spacing: Theme.space12

        AccentButton {
            objectName: "authLandingLogin"
            text: Texts.get("btn_login")
            onClicked: form.model.showLogin()
        }
        NeutralButton {
            objectName: "authLandingRegister"
            text: Texts.get("btn_register")
            fill: Theme.card
            onClicked: form.model.showRegister()
        }
    }
}
