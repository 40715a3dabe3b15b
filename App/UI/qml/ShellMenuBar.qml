import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design
import Nimbra.UI

// The window's menu commands: the application, the window's sections, the connection and help.
// Ctrl stands where the commands use Cmd elsewhere.
MenuBar {
    id: bar

    required property var appState
    required property var navigation
    required property var commands
    required property var updater
    signal toggleSidebar

    delegate: MenuBarItem {
        id: barItem
        objectName: menu ? "menuBarItem_" + menu.objectName : ""
        leftPadding: Theme.space10
        rightPadding: Theme.space10
        Accessible.name: text

        // A menu closed by Escape while the pointer rests on its title leaves Qt's menu bar in
        // its menu-following mode: the pointer then opens the next title it touches and the
        // click on it closes that menu again, so a menu took two clicks. Closing the menu as a
        // click on its title does ends that mode; the keyboard focus stays where it was.
        property bool clicking: false
        property Item focusBefore: null
        onPressed: clicking = true
        onCanceled: clicking = false
        onClicked: clicking = false
        Connections {
            target: barItem.menu
            function onAboutToShow() {
                barItem.focusBefore = barItem.Window.activeFocusItem;
            }
            function onClosed() {
                if (barItem.clicking || !barItem.highlighted || !barItem.hovered)
                    return;
                const back = barItem.focusBefore;
                barItem.triggered();
                if (back && back.visible)
                    back.forceActiveFocus();
            }
        }
        contentItem: TextLabel {
            text: barItem.text
            color: Theme.text
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: Theme.radius6
            color: barItem.down || barItem.highlighted ? Theme.card : "transparent"
        }
    }
    background: Rectangle {
        implicitHeight: Theme.size30
        color: Theme.bg
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.border
        }
    }

    ShellMenu {
        objectName: "applicationMenu"
        title: "Nimbra VPN"
        entries: [
            Action {
                objectName: "checkForUpdatesAction"
                text: Texts.get("menu_check_updates")
                enabled: bar.updater !== null && bar.updater !== undefined && bar.updater.canCheckForUpdates
                onTriggered: bar.updater.checkForUpdates()
            },
            Action {
                objectName: "settingsAction"
                text: Texts.get("menu_settings")
                shortcut: "Ctrl+,"
                onTriggered: bar.commands.showSettings()
            },
            MenuSeparator {},
            Action {
                objectName: "quitAction"
                text: Texts.get("menu_quit")
                shortcut: "Ctrl+Q"
                onTriggered: Qt.quit()
            }
        ]
    }

    ShellMenu {
        id: viewMenu
        objectName: "viewMenu"
        title: Texts.get("menu_view")
        entries: [
            Action {
                objectName: "toggleSidebarAction"
                text: Texts.get("menu_toggle_sidebar")
                shortcut: "Ctrl+Alt+S"
                enabled: bar.appState.phase === RootState.Phase.Main
                onTriggered: bar.toggleSidebar()
            },
            MenuSeparator {}
        ]
        // The sections follow the two rows above once the menu has its items.
        onFilledChanged: {
            for (let i = 0; i < sectionActions.count; ++i)
                insertAction(i + 2, sectionActions.objectAt(i));
        }
        // One item per section, in sidebar order, Ctrl+1 … Ctrl+7.
        Instantiator {
            id: sectionActions
            model: bar.navigation.sections
            delegate: Action {
                required property var modelData
                objectName: "sectionAction_" + modelData.name
                text: Texts.get(modelData.titleKey)
                shortcut: "Ctrl+" + modelData.digit
                enabled: bar.commands.navigationEnabled
                onTriggered: bar.commands.showSection(modelData.item)
            }
            onObjectAdded: (index, object) => {
                if (viewMenu.filled)
                    viewMenu.insertAction(index + 2, object);
            }
            onObjectRemoved: (index, object) => viewMenu.removeAction(object)
        }
    }

    ShellMenu {
        objectName: "connectionMenu"
        title: Texts.get("menu_connection")
        entries: [
            Action {
                objectName: "connectAction"
                text: bar.commands.connectTitle
                shortcut: "Ctrl+K"
                enabled: bar.commands.connectEnabled
                onTriggered: bar.commands.toggleConnection()
            },
            Action {
                objectName: "reconnectAction"
                text: Texts.get("btn_reconnect")
                shortcut: "Ctrl+Shift+R"
                enabled: bar.commands.reconnectEnabled
                onTriggered: bar.commands.reconnect()
            }
        ]
    }

    ShellMenu {
        objectName: "helpMenu"
        title: Texts.get("menu_help")
        entries: [
            Action {
                objectName: "helpAction"
                text: Texts.get("settings_support_section")
                enabled: bar.commands.navigationEnabled
                onTriggered: bar.commands.showHelp()
            }
        ]
    }
}
