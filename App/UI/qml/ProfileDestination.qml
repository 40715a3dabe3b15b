import QtQuick
import Nimbra.Design
import Nimbra.UI

// An account screen pushed over a section, with its way back; a stand-in until the account
// issue builds the screens.
PlaceholderScreen {
    id: destination
    objectName: "ProfileDestination"

    required property var navigation
    required property int screen

    titleKey: {
        switch (screen) {
        case MainNavigation.ProfileScreen.Subscription:
            return "tab_subs";
        case MainNavigation.ProfileScreen.Upgrade:
            return "plan_upgrade";
        case MainNavigation.ProfileScreen.History:
            return "tab_history";
        case MainNavigation.ProfileScreen.Devices:
            return "tab_devices";
        case MainNavigation.ProfileScreen.Cancel:
            return "cancel_title";
        case MainNavigation.ProfileScreen.Topup:
            return "topup_title";
        default:
            return "settings_tunnel_log";
        }
    }

    icon: {
        switch (screen) {
        case MainNavigation.ProfileScreen.Subscription:
        case MainNavigation.ProfileScreen.Upgrade:
        case MainNavigation.ProfileScreen.Cancel:
            return "solar-verified-check";
        case MainNavigation.ProfileScreen.History:
            return "solar-history";
        case MainNavigation.ProfileScreen.Devices:
            return "solar-devices";
        case MainNavigation.ProfileScreen.Topup:
            return "solar-wallet";
        default:
            return "doc.text";
        }
    }

    TextButton {
        objectName: "backButton"
        text: "‹ " + Texts.get("btn_back")
        onClicked: destination.navigation.pop()
    }
}
