import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Nimbra.Design

// The login step: the e-mail field, sign in, forgot password and register, the error under the
// field, back, and the support-log button.
ColumnLayout {
    id: form
    objectName: "authLogin"

    required property var model
    property var supportFlow: null
    // A button whose work disables it (and so takes its focus) is about to start that work.
    signal pressing(Item button)

    spacing: 0

    Icon {
        Layout.alignment: Qt.AlignHCenter
        name: "LogoIcon"
        template: false
        size: Theme.size56
    }

    ColumnLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: Theme.space32 * 2
        Layout.maximumWidth: Theme.size280
        Layout.fillWidth: true
        spacing: 0

        TextLabel {
            Layout.fillWidth: true
            text: Texts.get("login_email_label")
            style: Theme.footnote
            color: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        TextField {
            id: field
            objectName: "authEmailField"
            Layout.fillWidth: true
            Layout.topMargin: Theme.space7
            implicitHeight: Theme.size50
            leftPadding: Theme.space14
            rightPadding: Theme.space14
            text: form.model.email
            onTextEdited: form.model.email = text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            color: Theme.text
            horizontalAlignment: TextInput.AlignHCenter
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            selectByMouse: true
            Accessible.name: Texts.get("login_email_label")
            onAccepted: form.model.signIn()
            Component.onCompleted: forceActiveFocus()

            background: Rectangle {
                objectName: "authEmailBorder"
                radius: Theme.radius14
                color: "transparent"
                border.width: 1
                border.color: form.model.fieldHasError ? Theme.error : Theme.inputBorder
                TextLabel {
                    anchors.centerIn: parent
                    visible: field.text.length === 0
                    text: "name@example.com"
                    color: Theme.dim
                    Accessible.ignored: true
                }
            }
        }

        AccentButton {
            id: signIn
            objectName: "authSignIn"
            Layout.fillWidth: true
            Layout.topMargin: Theme.space16
            text: Texts.get("btn_login")
            enabled: !form.model.busy
            onClicked: {
                form.pressing(signIn);
                form.model.signIn();
            }
            contentItem: Item {
                implicitWidth: label.implicitWidth
                implicitHeight: label.implicitHeight
                TextLabel {
                    id: label
                    anchors.centerIn: parent
                    visible: !form.model.busy
                    text: signIn.text
                    semibold: true
                    color: signIn.look.hasLabel ? signIn.look.label : Theme.bg
                }
                BusyIndicator {
                    objectName: "authSignInProgress"
                    anchors.centerIn: parent
                    visible: form.model.busy
                    running: visible
                    implicitWidth: Theme.size28
                    implicitHeight: Theme.size28
                    palette.dark: Theme.bg
                }
            }
        }

        TextLabel {
            Layout.fillWidth: true
            Layout.topMargin: Theme.space10
            text: Texts.get("login_open_site_hint")
            style: Theme.footnote
            color: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        // Side by side when both fit, else one above the other.
        Flow {
            id: links
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.space8
            Layout.maximumWidth: Theme.size280
            Layout.preferredWidth: fits ? forgot.implicitWidth + register.implicitWidth + spacing
                                        : Math.max(forgot.implicitWidth, register.implicitWidth)
            readonly property bool fits: forgot.implicitWidth + register.implicitWidth + Theme.space16 <= Theme.size280
            spacing: fits ? Theme.space16 : Theme.space4
            TextButton {
                id: forgot
                objectName: "authForgot"
                text: Texts.get("login_forgot")
                color: Theme.secondary
                enabled: !form.model.busy
                onClicked: {
                    form.pressing(forgot);
                    form.model.openForgotPassword();
                }
            }
            TextButton {
                id: register
                objectName: "authLoginRegister"
                text: Texts.get("btn_register")
                color: Theme.secondary
                enabled: !form.model.busy
                onClicked: form.model.registerFromLogin()
            }
        }

        TextLabel {
            objectName: "authError"
            Layout.fillWidth: true
            Layout.topMargin: Theme.space8
            visible: form.model.authError !== ""
            text: form.model.errorText
            style: Theme.footnote
            color: Theme.error
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        TextButton {
            objectName: "authBack"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.space6
            text: Texts.get("btn_back")
            color: Theme.secondary
            onClicked: form.model.back()
        }

        // Download only: before sign-in there is nowhere to paste a copy.
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.space16 + Theme.space2
            spacing: Theme.space6
            readonly property bool busy: !!form.supportFlow && form.supportFlow.busy

            TextButton {
                objectName: "authSupportLog"
                text: Texts.get("auth_support_log")
                color: Theme.secondary
                enabled: !parent.busy
                onClicked: if (form.supportFlow) form.supportFlow.start(1)
            }
            NeutralSpinner {
                visible: parent.busy
                size: Theme.size16
            }
        }
    }
}
