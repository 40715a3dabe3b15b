import QtQuick
import QtQuick.Layouts
import Nimbra.Design
import Nimbra.UI

// The home screen: the column with the logo, the server capsule, the connect control, the status,
// the badges, the footer and the banners under it, and the screen's sheets. Made afresh each time the section is shown; its view models live as long as it does.
Item {
    id: view
    objectName: "HomeView"

    property var appState
    property var navigation
    property var updater
    property var gate
    property var home
    property real topInset: 0

    // The screen's own view models, made once it is complete.
    property HomeViewModel vm: null
    property HomeBannerModel banners: null

    // Which sheet is up.
    property bool showServers: false
    property bool showSplitSheet: false
    property bool showPortHopping: false

    // Shown in a visible window: the screen's watches and ticks run only then.
    readonly property bool onScreen: view.OnScreen.shown
    onOnScreenChanged: {
        if (!vm)
            return;
        if (onScreen)
            vm.appeared();
        else
            vm.disappeared();
    }

    Component.onCompleted: {
        if (!home)
            return;
        banners = home.makeBanners(view);
        vm = home.makeView(view);
        if (onScreen)
            vm.appeared();
    }

    Loader {
        id: content
        anchors.fill: parent
        active: view.vm !== null && view.banners !== null
        sourceComponent: screen
    }

    Component {
        id: screen

        Item {
            RefreshableFlickable {
                id: flick
                objectName: "homeScroll"
                anchors.fill: parent
                anchors.topMargin: view.topInset
                contentWidth: width
                contentHeight: column.height
                // Glows may spill over the edges while the column fits; once it scrolls, what
                // scrolls away must not run under the toolbar.
                clip: contentHeight > height
                scrollBar: true
                onRefresh: view.appState.startRefreshAllInteractive()

                Connections {
                    target: view.appState
                    function onRefreshingChanged() {
                        if (!view.appState.refreshing)
                            flick.refreshing = false;
                    }
                }

                ColumnLayout {
                    id: column
                    objectName: "homeColumn"
                    width: flick.width
                    // Fills the visible height, or more when the content needs it.
                    height: Math.max(flick.height, implicitHeight)
                    spacing: 0

                    Item {
                        Layout.fillHeight: true
                        Layout.minimumHeight: Theme.size12
                        Layout.preferredHeight: Theme.size12
                    }

                    Column {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: Theme.space28

                        Icon {
                            objectName: "homeLogo"
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: "logo-text"
                            template: false
                            width: Theme.logoWidth
                            height: Theme.size20
                        }
                        Row {
                            anchors.horizontalCenter: parent.horizontalCenter
                            spacing: Theme.space10

                            HomeServerCapsule {
                                vm: view.vm
                                onClicked: view.showServers = true
                            }
                            HomePortHoppingButton {
                                visible: view.vm.showsPortHoppingButton
                                onClicked: view.showPortHopping = true
                            }
                        }
                    }

                    Item {
                        Layout.fillHeight: true
                        Layout.minimumHeight: Theme.size12
                        Layout.preferredHeight: Theme.size12
                    }

                    HomeConnectRing {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: Theme.ringOuter
                        Layout.preferredHeight: Theme.ringOuter
                        vm: view.vm
                    }

                    HomeStatusBlock {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: Theme.space10
                        vm: view.vm
                    }

                    HomeBadge {
                        objectName: "killSwitchBadge"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: Theme.space10
                        visible: view.vm.showsKillSwitchBadge
                        iconName: "solar-shield"
                        text: Texts.get("kill_switch_active_badge")
                        tone: Theme.warning
                        fillOpacity: 0.08
                        outlineOpacity: 0.35
                    }

                    HomeBadge {
                        id: splitBadge
                        objectName: "splitBadge"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: Theme.space8
                        visible: view.vm.showsSplitBadge
                        interactive: true
                        iconName: "solar-split"
                        text: view.vm.splitBadgeLabel
                        accessibleName: view.vm.splitBadgeA11yLabel
                        toolTipText: view.vm.splitBadgeTooltip
                        tone: Theme.gradientEnd
                        onClicked: view.showSplitSheet = true
                    }

                    Item {
                        Layout.fillHeight: true
                        Layout.minimumHeight: Theme.size12
                        Layout.preferredHeight: Theme.size12
                    }

                    HomeFooter {
                        Layout.fillWidth: true
                        Layout.maximumWidth: Theme.homeContentMaxWidth
                        Layout.alignment: Qt.AlignHCenter
                        Layout.leftMargin: Theme.space12
                        Layout.rightMargin: Theme.space12
                        banners: view.banners
                    }

                    // The banners take their room under the footer: a short window scrolls to
                    // them and never has them over the connection's state.
                    HomeBannerStack {
                        id: bannerStack
                        Layout.fillWidth: true
                        Layout.maximumWidth: Theme.homeContentMaxWidth
                        Layout.alignment: Qt.AlignHCenter
                        Layout.leftMargin: Theme.space16
                        Layout.rightMargin: Theme.space16
                        Layout.topMargin: Theme.space8
                        visible: count > 0
                        banners: view.banners
                    }

                    Item {
                        Layout.preferredHeight: bannerStack.visible ? Theme.space20 : Theme.space12
                    }
                }

                // Keyboard focus on a control of the column out of view brings it into view.
                Connections {
                    target: flick.Window.window
                    function onActiveFocusItemChanged() {
                        flick.reveal(flick.Window.window.activeFocusItem);
                    }
                }
                // The refresh spinner's margin above the column (and any below) is out of the
                // column's view: a control revealed there would sit under the spinner.
                function reveal(item) {
                    if (!item || topMargin + contentHeight + bottomMargin <= height)
                        return;
                    let inColumn = false;
                    for (let up = item.parent; up; up = up.parent) {
                        if (up === column) {
                            inColumn = true;
                            break;
                        }
                    }
                    if (!inColumn)
                        return;
                    const box = item.mapToItem(column, 0, 0, item.width, item.height);
                    const margin = Theme.space12;
                    const viewTop = contentY + topMargin;
                    const viewHeight = height - topMargin - bottomMargin;
                    let top = viewTop;
                    if (box.y - margin < top)
                        top = box.y - margin;
                    else if (box.y + box.height + margin > top + viewHeight)
                        top = box.y + box.height + margin - viewHeight;
                    contentY = Math.max(-topMargin, Math.min(top - topMargin, contentHeight + bottomMargin - height));
                }
            }

            BonusCancelAlert {
                banners: view.banners
            }
        }
    }

    // Each sheet is made when it is asked for and goes once it has closed: none is built with
    // the screen, whose first frame does not show them. The flags drop only at a sheet's
    // `closed`, after it has finished hiding.
    Loader {
        active: view.showServers
        sourceComponent: ServerSheet {
            appState: view.appState
            home: view.home
            shown: view.showServers
            onClosed: view.showServers = false
        }
    }
    Loader {
        active: view.showPortHopping
        sourceComponent: PortHoppingSheet {
            appState: view.appState
            home: view.home
            shown: view.showPortHopping
            onClosed: view.showPortHopping = false
        }
    }
    Loader {
        active: view.showSplitSheet
        sourceComponent: SplitTunnelSheet {
            appState: view.appState
            home: view.home
            shown: view.showSplitSheet
            onClosed: view.showSplitSheet = false
        }
    }
}
