import QtQuick
import Nimbra.Design
import Nimbra.UI

// The screen of an account value pushed over a section, made afresh for each push.
Item {
    id: destination
    objectName: "ProfileDestination"

    required property var navigation
    required property int screen
    property var appState
    property var home
    property real topInset: 0

    Loader {
        objectName: "destinationScreen"
        anchors.fill: parent
        sourceComponent: {
            switch (destination.screen) {
            case MainNavigation.ProfileScreen.Subscription:
                return subscription;
            case MainNavigation.ProfileScreen.Upgrade:
                return upgrade;
            case MainNavigation.ProfileScreen.History:
                return history;
            case MainNavigation.ProfileScreen.Devices:
                return devices;
            case MainNavigation.ProfileScreen.Cancel:
                return cancel;
            case MainNavigation.ProfileScreen.Topup:
                return topUp;
            default:
                return log;
            }
        }
    }

    Component {
        id: subscription
        SubscriptionScreen {
            appState: destination.appState
            home: destination.home
            navigation: destination.navigation
            topInset: destination.topInset
            backButton: true
        }
    }
    Component {
        id: upgrade
        UpgradeScreen {
            appState: destination.appState
            home: destination.home
            navigation: destination.navigation
            topInset: destination.topInset
        }
    }
    Component {
        id: history
        HistoryScreen {
            appState: destination.appState
            home: destination.home
            navigation: destination.navigation
            topInset: destination.topInset
        }
    }
    Component {
        id: devices
        DevicesScreen {
            appState: destination.appState
            home: destination.home
            navigation: destination.navigation
            topInset: destination.topInset
        }
    }
    Component {
        id: cancel
        CancelScreen {
            home: destination.home
            navigation: destination.navigation
            topInset: destination.topInset
        }
    }
    Component {
        id: topUp
        TopUpScreen {
            home: destination.home
            navigation: destination.navigation
            topInset: destination.topInset
        }
    }
    Component {
        id: log
        LogPane {
            appState: destination.appState
            home: destination.home
            navigation: destination.navigation
            topInset: destination.topInset
            supportFlow: destination.home ? destination.home.supportFlow : null
        }
    }
}
