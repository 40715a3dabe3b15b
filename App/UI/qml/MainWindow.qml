import QtQuick
import QtQuick.Window
import Nimbra.Design

// The main window: the root view of the phase, with the menu commands. The shell hands it the
// long-lived state objects; every view inside reads them from here.
Window {
    id: window
    objectName: "main"

    required property var appState     // AppViewModel
    required property var navigation   // MainNavigation
    required property var rootState    // RootViewState
    required property var commands     // ShellCommands
    required property var updater      // AppUpdater (null where updates are off)
    required property var gate         // UpdateGate

    minimumWidth: 640
    minimumHeight: 620
    width: 820
    height: 700
    color: Theme.bg
    title: rootState.windowTitle !== "" ? rootState.windowTitle : "Nimbra VPN"
}
