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
    // The billing presenter (BillingPresenter); none where no payments are shown.
    property var billing: null

    // The sidebar command on a window too narrow for both columns: lays the sidebar over the
    // main screen or takes it away, leaving the wide layout's choice alone. False elsewhere.
    function overlaySidebar() {
        const view = screen.item;
        if (!view || view.objectName !== "MainWindowView" || !view.narrow)  // qmllint disable type
            return false;
        view.sidebarOverlaid = !view.sidebarOverlaid;
        return true;
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.bg
    }

    // Each screen is read from its file when its phase comes, not with the window: the first
    // frame (the session check) never waits for the signed-in view and all it holds.
    Loader {
        id: screen
        objectName: "screenLoader"
        anchors.fill: parent
        // Under the update cover nothing beneath takes focus or keys: Tab and Space would
        // otherwise reach its controls (the connect button among them) through the cover.
        enabled: !root.rootState.showsUpdateRequired

        readonly property int phaseScreen: root.rootState.screen
        property int made: -1

        function make() {
            if (made === phaseScreen)
                return;
            made = phaseScreen;
            switch (phaseScreen) {
            case RootViewState.Screen.SessionError:  // qmllint disable type
                setSource(Qt.resolvedUrl("SessionErrorView.qml"), {
                    "appState": root.appState
                });
                break;
            case RootViewState.Screen.Auth:
                setSource(Qt.resolvedUrl("AuthView.qml"), {
                    "appState": root.appState,
                    "rootState": root.rootState,
                    "supportFlow": root.home ? root.home.supportFlow : null
                });
                break;
            case RootViewState.Screen.Main:
                // Made afresh each time the phase comes back to main: the bell starts from zero.
                setSource(Qt.resolvedUrl("MainWindowView.qml"), {
                    "appState": root.appState,
                    "navigation": root.navigation,
                    "updater": root.updater,
                    "gate": root.gate,
                    "home": root.home,
                    "sidebarShown": root.sidebarShown
                });
                break;
            case RootViewState.Screen.LoggingOut:
                setSource(Qt.resolvedUrl("LoggingOutView.qml"));
                break;
            default:
                setSource(Qt.resolvedUrl("SessionCheckView.qml"));
                break;
            }
        }

        onPhaseScreenChanged: make()
        Component.onCompleted: make()
        onLoaded: {
            if (made === RootViewState.Screen.Main)  // qmllint disable type
                item.sidebarShown = Qt.binding(() => root.sidebarShown);
        }
    }

    // Read only when an update is required.
    Loader {
        objectName: "updateRequiredLoader"
        anchors.fill: parent

        readonly property bool wanted: root.rootState.showsUpdateRequired

        function make() {
            if (!wanted)
                source = "";
            else if (!item)
                setSource(Qt.resolvedUrl("UpdateRequiredView.qml"), {
                    "appState": root.appState,
                    "model": root.rootState.updateRequired,
                    "updater": root.updater
                });
        }

        onWantedChanged: make()
        Component.onCompleted: make()
    }

    ToastOverlay {
        objectName: "toastOverlay"
        anchors.fill: parent
        readonly property var toast: root.appState.toast
        shown: toast !== undefined && toast !== null
        toastColor: shown ? StateColors.toast(toast.kind) : Rules.toastColor(Rules.Info)
        toastText: shown ? toast.text : ""
        onDismiss: root.appState.dismissToast()
    }

    // The billing sheets and alerts, over everything in every phase.
    Loader {
        objectName: "billingPresenterLoader"
        anchors.fill: parent
        active: !!root.billing
        sourceComponent: BillingPresenter {
            billing: root.billing
        }
    }

    Component.onCompleted: rootState.appeared()
}
