import QtQuick
import Nimbra.Design
import Nimbra.UI

// Home banners in each arrangement of buttons and server banners of each kind; the list rows
// and badges at rest, hovered and pressed.
Column {
    width: 380
    spacing: 12
    HomeBanner { width: parent.width; icon: "sf:exclamationmark.triangle"; title: "Subscription ends in 3 days"; subtitle: "Renew to stay protected"; accentColor: Theme.warning; actionTitle: "Renew" }
    HomeBanner { width: parent.width; icon: "sf:wifi.exclamationmark"; title: "Could not connect"; subtitle: "The server did not answer"; accentColor: Theme.error; actionTitle: "Retry"; actionNeutral: true }
    HomeBanner { width: parent.width; icon: "sf:creditcard"; title: "Invoice awaiting payment"; subtitle: "12.00 USD"; accentColor: Theme.tint; actionTitle: "Pay"; secondaryTitle: "Cancel"; hasSecondaryAction: true }
    HomeBanner { width: parent.width; icon: "sf:info.circle"; title: "Second row, primary only"; subtitle: "No secondary action"; accentColor: Theme.tint; actionTitle: "Pay"; secondaryTitle: "Cancel" }
    HomeBanner { width: parent.width; icon: "solar-shield"; title: "No buttons"; subtitle: "Nothing to do here"; accentColor: Theme.tint }
    ServerBannerCard { width: parent.width; banner: BannerRules.serverBanner("promo", "update", "Spring sale: 40 % off", "Only until Sunday.", "See plans", true) }
    ServerBannerCard { width: parent.width; banner: BannerRules.serverBanner("info", "tariffs", "New plans", "", "Plans", true) }
    ServerBannerCard { width: parent.width; banner: BannerRules.serverBanner("warning", "url", "Maintenance tonight", "Frankfurt restarts 02:00–03:00 UTC.", "Details", false) }
    ServerBannerCard { width: parent.width; banner: BannerRules.serverBanner("info", "none", "A title alone, long enough to wrap onto a second line", "", "Ignored", true) }
    Caption { text: "Rows and badges: rest, hovered, pressed, selected" }
    Rectangle {
        width: parent.width
        height: rows.height
        color: Theme.card
        Column {
            id: rows
            width: parent.width
            NotificationRow { width: parent.width; title: "Maintenance tonight"; body: "Frankfurt restarts 02:00–03:00 UTC."; dateText: "Today" }
            NotificationRow { width: parent.width; title: "Hovered"; read: true; link: true; showHovered: true }
            ServerSheetRow { width: parent.width; name: "Pressed"; subtitle: "WireGuard"; country: "de"; trailing: "checkmark"; down: true }
        }
    }
    Row {
        spacing: 4
        SidebarRow { width: 120; section: ({ "name": "home", "icon": "solar-shield-check", "titleKey": "menu_connection" }); selected: true }
        SidebarRow { width: 120; section: ({ "name": "settings", "icon": "solar-settings", "titleKey": "tab_settings" }); showHovered: true }
        SidebarRow { width: 120; section: ({ "name": "profile", "icon": "solar-user-circle", "titleKey": "tab_profile" }); down: true }
    }
    Row {
        spacing: 10
        HomeBadge { iconName: "solar-shield"; text: "Label"; tone: Theme.warning }
        HomeBadge { iconName: "solar-split"; text: "Rest"; tone: Theme.gradientEnd; interactive: true }
        HomeBadge { iconName: "solar-split"; text: "Hovered"; tone: Theme.gradientEnd; interactive: true; showHovered: true }
        HomeBadge { iconName: "solar-split"; text: "Pressed"; tone: Theme.gradientEnd; interactive: true; down: true }
    }
}
