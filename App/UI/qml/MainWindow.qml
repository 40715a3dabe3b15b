import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import Nimbra.Design
import Nimbra.UI

// The main window: its menu bar and the root view of the phase. The shell hands it the
// long-lived state objects; every view inside reads them from here.
ApplicationWindow {
    id: window
    objectName: "main"

    required property var updateDialogs  // the shell's update dialogs (may be null)
    required property var appState     // AppState
    required property var navigation   // MainNavigation
    required property var rootState    // RootViewState
    required property var commands     // ShellCommands
    required property var updater      // AppUpdater (null where updates are off)
    required property var gate         // UpdateGate
    required property var home         // HomeModels: the home screen's and its sheets' models
    property var billing: null         // BillingPresenter: the billing sheets (none: not shown)

    // The View menu's sidebar command.
    property bool sidebarShown: true

    minimumWidth: 640
    minimumHeight: 620
    width: Theme.size820
    height: Theme.size700
    color: Theme.bg
    title: rootState.windowTitle !== "" ? rootState.windowTitle : "Nimbra VPN"
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body

    // The dark scheme with the tint as the accent of standard controls (menus, dialogs, tooltips).
    palette {
        window: Theme.card
        windowText: Theme.text
        base: Theme.inner
        text: Theme.text
        button: Theme.bg
        buttonText: Theme.text
        brightText: Theme.text
        highlight: Theme.tint
        highlightedText: Theme.bg
        light: Theme.segmentActive
        midlight: Theme.cardPressed
        mid: Theme.neutralAlt
        dark: Theme.border
        shadow: "#000000"
        placeholderText: Theme.dim
        toolTipBase: Theme.card
        toolTipText: Theme.text
        link: Theme.tint
    }

    // The window's activity as the root view sees it: hidden or minimised is the background.
    readonly property int scenePhase: rootState.scenePhaseFor(
        visible && visibility !== Window.Minimized && visibility !== Window.Hidden,
        Qt.application.state)  // qmllint disable type
    onScenePhaseChanged: rootState.scenePhaseChanged(scenePhase)

    menuBar: ShellMenuBar {
        appState: window.appState
        navigation: window.navigation
        commands: window.commands
        updater: window.updater
        onToggleSidebar: {
            if (!rootView.overlaySidebar())
                window.sidebarShown = !window.sidebarShown;
        }
    }

    RootView {
        id: rootView
        anchors.fill: parent
        appState: window.appState
        navigation: window.navigation
        rootState: window.rootState
        updater: window.updater
        gate: window.gate
        home: window.home
        billing: window.billing
        sidebarShown: window.sidebarShown
    }

    // The update dialogs' window is read and made when the first dialog comes, not with the
    // main window.
    Loader {
        objectName: "updateDialogLoader"
        readonly property string kind: window.updateDialogs ? window.updateDialogs.kind : ""

        function make() {
            if (kind !== "" && !item)
                setSource(Qt.resolvedUrl("UpdateDialog.qml"), {
                    "dialogs": window.updateDialogs
                });
        }

        onKindChanged: make()
        Component.onCompleted: make()
    }
}
