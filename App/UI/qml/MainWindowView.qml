import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design
import Nimbra.UI

// The signed-in window: the sidebar of sections, the selected section's screen with at most one
// account screen pushed over it, and the toolbar with refresh and the notification bell.
Item {
    id: view
    objectName: "MainWindowView"

    required property var appState
    required property var navigation
    required property var updater
    required property var gate
    required property var home
    property bool sidebarShown: true

    // The sidebar column's width: 215 at first, 190 to 280 by its divider.
    property real sidebarWidth: 215
    readonly property real sidebarMinimum: 190
    readonly property real sidebarMaximum: 280
    readonly property real detailMinimum: 560
    // Too narrow a window for both columns keeps the detail column whole: there the sidebar
    // command lays the sidebar over the detail column instead, until a section is chosen.
    readonly property real sidebarActual: Math.max(sidebarMinimum, Math.min(sidebarMaximum, sidebarWidth))
    readonly property bool narrow: width < sidebarActual + 1 + detailMinimum
    property bool sidebarOverlaid: false
    readonly property bool sidebarVisible: narrow ? sidebarOverlaid : sidebarShown
    onNarrowChanged: sidebarOverlaid = false
    readonly property real toolbarHeight: 52

    // The overlaid sidebar holds the keyboard while it is there: it opens with the selected row
    // focused, Escape takes it away, and the focus goes back to the toolbar's button. The ring
    // shows unless the pointer did it.
    property bool overlayByPointer: false
    onSidebarOverlaidChanged: Qt.callLater(view.moveOverlayFocus)  // qmllint disable type
    function moveOverlayFocus() {
        const reason = overlayByPointer ? Qt.OtherFocusReason : Qt.TabFocusReason;
        overlayByPointer = false;
        if (!narrow)
            return;
        if (!sidebarOverlaid) {
            sidebarButton.forceActiveFocus(reason);
            return;
        }
        for (let i = 0; i < sections.count; ++i) {
            const row = sections.itemAt(i) ? sections.itemAt(i).row : null;
            if (row && row.selected) {
                row.forceActiveFocus(reason);
                return;
            }
        }
    }

    // The toolbar's sidebar button: the View menu's command, so that both act alike (laid over
    // the screen when the window is narrow).
    function toggleSidebar() {
        if (narrow)
            overlayByPointer = !sidebarButton.visualFocus;
        const bar = ApplicationWindow.menuBar;
        if (bar && bar.toggleSidebar) {  // qmllint disable type
            bar.toggleSidebar();
        } else if (narrow) {
            sidebarOverlaid = !sidebarOverlaid;
        } else {
            sidebarShown = !sidebarShown;
        }
    }

    // Handed to the symbol through a typed property: Qt 6.4's compiled bindings read a bare id of
    // this type as undefined there.
    readonly property QtObject bellRinger: bell

    // Local state, fresh with each main phase.
    property bool showNotifications: false

    readonly property bool pushed: navigation.path.length > 0
    readonly property bool plainHeader: !pushed && navigation.selection === MainNavigation.SidebarItem.Home

    BellRinger {
        id: bell
        unread: view.appState.unreadCount  // qmllint disable type
    }
    Component.onCompleted: bell.appeared()
    Connections {
        target: view.navigation
        function onSelectionChanged() {
            bell.selectionChanged(view.navigation.selection);
            // A section chosen by its shortcut or the menu takes the overlaid sidebar away too.
            view.sidebarOverlaid = false;
        }
    }
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)  // qmllint disable type
                bell.becameActive();
        }
    }

    // ---- sidebar ----
    Rectangle {
        id: sidebar
        objectName: "sidebar"
        visible: view.sidebarVisible
        z: view.narrow ? 2 : 0
        width: view.sidebarActual
        height: parent.height
        color: Theme.bg
        Keys.onEscapePressed: event => {
            if (view.narrow && view.sidebarOverlaid)
                view.sidebarOverlaid = false;
            else
                event.accepted = false;
        }

        Flickable {
            anchors.fill: parent
            anchors.topMargin: Theme.space12
            contentHeight: rows.height + 12
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: rows
                x: 10
                width: sidebar.width - 20
                spacing: Theme.space2

                Repeater {
                    id: sections
                    model: view.navigation.sections
                    Column {
                        id: entry
                        required property var modelData
                        required property int index
                        readonly property Item row: sectionRow
                        readonly property bool firstOfGroup: index === 0 || view.navigation.sections[index - 1].group !== modelData.group
                        width: rows.width
                        TextLabel {
                            visible: entry.firstOfGroup && entry.modelData.groupTitleKey !== ""
                            width: parent.width
                            text: Texts.get(entry.modelData.groupTitleKey)
                            style: Theme.footnote
                            semibold: true
                            color: Theme.dim
                            leftPadding: Theme.space8
                            topPadding: Theme.space16
                            bottomPadding: Theme.space6
                            elide: Text.ElideRight
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                            Accessible.ignored: !visible
                        }
                        SidebarRow {
                            id: sectionRow
                            width: parent.width
                            section: entry.modelData
                            selected: view.navigation.selection === entry.modelData.item
                            onClicked: {
                                if (view.sidebarOverlaid)
                                    view.overlayByPointer = !visualFocus;
                                view.navigation.select(entry.modelData.item);
                                view.sidebarOverlaid = false;
                            }
                        }
                    }
                }
            }
        }
    }

    // Under the overlaid sidebar the screen dims; a click there takes the sidebar away.
    Rectangle {
        objectName: "sidebarScrim"
        anchors.fill: parent
        z: 1
        visible: view.narrow && view.sidebarOverlaid
        color: Theme.withOpacity("#000000", 0.45)
        MouseArea {
            anchors.fill: parent
            onClicked: {
                view.overlayByPointer = true;
                view.sidebarOverlaid = false;
            }
        }
    }

    // The divider between the columns; dragging it sets the sidebar's width within its range.
    Rectangle {
        id: divider
        visible: view.sidebarVisible
        z: sidebar.z
        x: sidebar.width
        width: 1
        height: parent.height
        color: Theme.border
        MouseArea {
            anchors.fill: parent
            anchors.leftMargin: -Theme.space3
            anchors.rightMargin: -Theme.space3
            cursorShape: Qt.SplitHCursor
            onPositionChanged: mouse => {
                // Never so wide that the detail column would lose its room.
                if (pressed)
                    view.sidebarWidth = Math.max(view.sidebarMinimum, Math.min(view.sidebarMaximum, view.width - 1 - view.detailMinimum, mapToItem(view, mouse.x, 0).x));
            }
        }
    }

    // ---- detail column ----
    Item {
        id: detail
        objectName: "detailColumn"
        x: view.sidebarVisible && !view.narrow ? sidebar.width + 1 : 0
        width: Math.max(view.detailMinimum, view.width - x)
        height: parent.height
        clip: true
        // Under the overlaid sidebar's scrim nothing takes focus or keys: Tab and Space would
        // otherwise work the dimmed screen's controls.
        enabled: !(view.narrow && view.sidebarOverlaid)

        Rectangle {
            anchors.fill: parent
            color: Theme.bg
        }

        // The toolbar: its background hidden over the home screen. Before the screen in the
        // item tree, so that Tab reaches it first, as the eye does; drawn over it.
        Item {
            id: toolbar
            objectName: "toolbar"
            z: 2
            width: parent.width
            height: view.toolbarHeight

            Rectangle {
                anchors.fill: parent
                color: Theme.bg
                visible: !view.plainHeader
            }

            ToolbarButton {
                id: sidebarButton
                objectName: "sidebarButton"
                anchors.left: parent.left
                anchors.leftMargin: Theme.space14
                anchors.verticalCenter: parent.verticalCenter
                accessibleName: Texts.get(view.sidebarVisible ? "a11y_sidebar_hide" : "a11y_sidebar_show")
                onClicked: view.toggleSidebar()
                Icon {
                    anchors.centerIn: parent
                    name: "sidebar.left"
                    size: Theme.icon16
                    color: Theme.light
                }
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: Theme.space14
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.space4

                ToolbarButton {
                    id: refresh
                    objectName: "refreshButton"
                    enabled: !view.appState.refreshing
                    accessibleName: Texts.get("a11y_refresh")
                    onClicked: view.appState.startRefreshAllInteractive()
                    Icon {
                        anchors.centerIn: parent
                        visible: !view.appState.refreshing
                        name: "arrow.clockwise"
                        size: Theme.icon16
                        color: Theme.light
                    }
                    NeutralSpinner {
                        objectName: "refreshSpinner"
                        anchors.centerIn: parent
                        visible: view.appState.refreshing
                        size: Theme.icon16
                    }
                }
                ToolbarButton {
                    objectName: "bellButton"
                    accessibleName: bell.accessibleName
                    toolTipText: Texts.get("tab_notifications")
                    onClicked: view.showNotifications = true
                    BellSymbol {
                        anchors.centerIn: parent
                        ringer: view.bellRinger
                    }
                }
            }
        }

        Loader {
            id: sectionRoot
            objectName: "sectionRoot"
            anchors.fill: parent
            visible: !view.pushed
            sourceComponent: {
                switch (view.navigation.selection) {
                case MainNavigation.SidebarItem.Settings:
                    return settingsScreen;
                case MainNavigation.SidebarItem.Profile:
                    return profileView;
                case MainNavigation.SidebarItem.Subscription:
                    return subscriptionScreen;
                case MainNavigation.SidebarItem.Devices:
                    return devicesScreen;
                case MainNavigation.SidebarItem.History:
                    return historyScreen;
                case MainNavigation.SidebarItem.Support:
                    return supportScreen;
                default:
                    return homeView;
                }
            }
        }

        Loader {
            objectName: "pushedScreen"
            anchors.fill: parent
            active: view.pushed
            sourceComponent: profileDestination
        }

        // The fade under the toolbar: none over the home screen.
        Rectangle {
            objectName: "headerFade"
            readonly property var fade: UiRules.headerFade(view.toolbarHeight)
            width: parent.width
            height: fade.height
            opacity: view.plainHeader ? 0 : 1
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: Theme.bg
                }
                GradientStop {
                    position: UiRules.headerFade(view.toolbarHeight).solidStop  // qmllint disable type
                    color: Theme.bg
                }
                GradientStop {
                    position: 1
                    color: Theme.withOpacity(Theme.bg, 0)
                }
            }
        }

    }

    // Made when asked for, gone once closed (the flag drops at its `closed`): the first frame
    // does not need it.
    Loader {
        active: view.showNotifications
        sourceComponent: NotificationsSheet {
            appState: view.appState
            home: view.home
            shown: view.showNotifications
            onClosed: view.showNotifications = false
        }
    }
    // A page a server-given link (a home banner's) asked to open in the application; made only
    // while one is asked for. The notifications sheet shows its messages' pages over itself.
    Loader {
        objectName: "linkWebSheet"
        active: !!view.home && !!view.home.webPage && !!view.home.webPage.id && !view.showNotifications
        sourceComponent: WebSheet {
            request: view.home.webPage
            onDone: view.home.closeWebPage()
        }
    }

    // ---- account screens ----
    Component {
        id: profileDestination
        ProfileDestination {
            navigation: view.navigation
            screen: view.navigation.path[0]
            appState: view.appState
            home: view.home
            topInset: view.toolbarHeight
        }
    }
    Component {
        id: homeView
        HomeView {
            appState: view.appState
            navigation: view.navigation
            updater: view.updater
            gate: view.gate
            home: view.home
            topInset: view.toolbarHeight
        }
    }
    Component {
        id: settingsScreen
        SettingsScreen {
            appState: view.appState
            topInset: view.toolbarHeight
        }
    }
    Component {
        id: profileView
        ProfileView {
            appState: view.appState
            home: view.home
            navigation: view.navigation
            topInset: view.toolbarHeight
        }
    }
    Component {
        id: subscriptionScreen
        SubscriptionScreen {
            appState: view.appState
            home: view.home
            navigation: view.navigation
            topInset: view.toolbarHeight
        }
    }
    Component {
        id: devicesScreen
        DevicesScreen {
            appState: view.appState
            home: view.home
            navigation: view.navigation
            topInset: view.toolbarHeight
        }
    }
    Component {
        id: historyScreen
        HistoryScreen {
            appState: view.appState
            home: view.home
            navigation: view.navigation
            topInset: view.toolbarHeight
        }
    }
    Component {
        id: supportScreen
        SupportScreen {
            appState: view.appState
            topInset: view.toolbarHeight
        }
    }
}
