import QtQuick
import Nimbra.Design
import Nimbra.UI

// The window's content, bottom to top: the background, the screen of the phase, the
// update-required cover, the toast and the billing sheets.
Item {
    id: root

    required property var appState
    required property var navigation
    required property var rootState
    required property var updater
    required property var gate
    required property var home
    property bool sidebarShown: true

    // The sidebar command on a window too narrow for both columns: lays the sidebar over the
    // main screen or takes it away, leaving the wide layout's choice alone. False elsewhere.
    function overlaySidebar() {
        const view = screen.item;
        if (!view || view.objectName !== "MainWindowView" || !view.narrow)
            return false;
        view.sidebarOverlaid = !view.sidebarOverlaid;
        return true;
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.bg
    }

    Loader {
        id: screen
        objectName: "screenLoader"
        anchors.fill: parent
        // Under the update cover nothing beneath takes focus or keys: Tab and Space would
        // otherwise reach its controls (the connect button among them) through the cover.
        enabled: !root.rootState.showsUpdateRequired
        sourceComponent: {
            switch (root.rootState.screen) {
            case RootViewState.Screen.SessionError:
                return sessionError;
            case RootViewState.Screen.Auth:
                return auth;
            case RootViewState.Screen.Main:
                return main;
            case RootViewState.Screen.LoggingOut:
                return loggingOut;
            default:
                return sessionCheck;
            }
        }
    }

    Component {
        id: sessionCheck
        SessionCheckView {}
    }
    Component {
        id: sessionError
        SessionErrorView {
            appState: root.appState
        }
    }
    Component {
        id: auth
        AuthView {
            appState: root.appState
        }
    }
    Component {
        // Made afresh each time the phase comes back to main: the bell starts from zero.
        id: main
        MainWindowView {
            appState: root.appState
            navigation: root.navigation
            updater: root.updater
            gate: root.gate
            home: root.home
            sidebarShown: root.sidebarShown
        }
    }
    Component {
        id: loggingOut
        LoggingOutView {}
    }

    Loader {
        objectName: "updateRequiredLoader"
        anchors.fill: parent
        active: root.rootState.showsUpdateRequired
        sourceComponent: UpdateRequiredView {
            appState: root.appState
            model: root.rootState.updateRequired
            updater: root.updater
        }
    }

    ToastOverlay {
        objectName: "toastOverlay"
        anchors.fill: parent
        readonly property var toast: root.appState.toast
        shown: toast !== undefined && toast !== null
        toastKind: shown ? toast.kind : 0
        toastText: shown ? toast.text : ""
        onDismiss: root.appState.dismissToast()
    }

    // The billing sheets and alerts come with the payments screens.
    Item {
        objectName: "billingPresenter"
        anchors.fill: parent
    }

    Component.onCompleted: rootState.appeared()
}
