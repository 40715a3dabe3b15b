import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Nimbra.Design
import Nimbra.UI

// The signed-out screen: the language menu above the landing, login or register form, the brand
// line below, the OAuth sheet and the reset and privacy pages over it, and the checking cover
// while a sign-in's code is exchanged. Its model is made for this showing and goes with it.
Item {
    id: view
    objectName: "AuthView"

    required property var appState
    required property var rootState
    // The support log's export (SupportLogFlow); none: its button stays disabled.
    property var supportFlow: null
    readonly property var model: rootState.makeAuth(view)

    Component.onCompleted: model.appeared()

    // The support log's information page asks for the privacy page: it opens over this screen.
    Connections {
        target: view.supportFlow
        ignoreUnknownSignals: true
        function onPrivacyRequested() {
            view.model.openPrivacy();
        }
    }

    // The login form's buttons are disabled while their work runs, which takes the focus from
    // them before the sheet that work opens: the sheet is told to hand it back to the button.
    property Item pressedButton: null
    property bool pressedByKeyboard: false
    readonly property bool working: model.busy
    onWorkingChanged: if (!working) pressedButton = null

    function notePress(button: Item) {
        pressedButton = button;
        pressedByKeyboard = button.visualFocus === true;  // qmllint disable type
    }
    // After the sheet noted what had the focus (its own handler runs first).
    function handFocusBack(sheet: ModalSheet) {
        if (pressedButton && !pressedButton.enabled) {
            sheet.opener = pressedButton;
            sheet.openedByKeyboard = pressedByKeyboard;
        }
        pressedButton = null;
    }

    ColumnLayout {
        id: column
        objectName: "authColumn"
        anchors.fill: parent
        anchors.leftMargin: Theme.space16
        anchors.rightMargin: Theme.space16
        enabled: !view.model.verifying
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.size44
            AuthLanguageMenu {
                anchors.centerIn: parent
                model: view.model
            }
        }

        // The form sits in the middle; a window too short for it scrolls it.
        Flickable {
            id: scroller
            objectName: "authScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: Math.max(height, forms.implicitHeight)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height

            Item {
                id: forms
                width: scroller.width
                height: scroller.contentHeight
                implicitHeight: current.implicitHeight

                Loader {
                    id: current
                    objectName: "authForm"
                    anchors.centerIn: parent
                    width: parent.width - 2 * Theme.space24
                    sourceComponent: view.model.step === AuthViewModel.Login ? login
                                     : view.model.step === AuthViewModel.Register ? register
                                     : landing
                }
            }
        }

        TextLabel {
            objectName: "authBrandLine"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: Theme.space6
            text: view.model.brandLine
            style: Theme.caption
            color: Theme.dim
        }
    }

    Component {
        id: landing
        AuthLandingForm {
            model: view.model
        }
    }
    Component {
        id: login
        AuthLoginForm {
            model: view.model
            supportFlow: view.supportFlow
            onPressing: (button) => view.notePress(button)
        }
    }
    Component {
        id: register
        AuthRegisterForm {
            model: view.model
            onPickCountry: picker.shown = true
        }
    }

    // The checking cover over everything while the code is exchanged.
    Rectangle {
        objectName: "authChecking"
        anchors.fill: parent
        visible: view.model.verifying
        color: Theme.bg
        SessionCheckView {
            anchors.fill: parent
        }
        // Nothing under the cover takes a click.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
    }

    AuthCountryPickerSheet {
        id: picker
        model: view.model
    }

    OAuthSheet {
        id: oauthSheet
        attempt: view.model.oauthAttempt
        onAboutToShow: view.handFocusBack(oauthSheet)
    }

    WebSheet {
        id: webSheet
        request: view.model.webSheet
        onDone: view.model.closeWebSheet()
        onAboutToShow: view.handFocusBack(webSheet)
    }
}
