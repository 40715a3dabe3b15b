import QtQuick
import Nimbra.Design

// Home banners in each arrangement of buttons and server banners of each kind.
Column {
    width: 380
    spacing: 12
    HomeBanner { width: parent.width; icon: "sf:exclamationmark.triangle"; title: "Subscription ends in 3 days"; subtitle: "Renew to stay protected"; accent: 0; actionTitle: "Renew" }
    HomeBanner { width: parent.width; icon: "sf:wifi.exclamationmark"; title: "Could not connect"; subtitle: "The server did not answer"; accent: 1; actionTitle: "Retry"; actionNeutral: true }
    HomeBanner { width: parent.width; icon: "sf:creditcard"; title: "Invoice awaiting payment"; subtitle: "12.00 USD"; accent: 2; actionTitle: "Pay"; secondaryTitle: "Cancel"; hasSecondaryAction: true }
    HomeBanner { width: parent.width; icon: "sf:info.circle"; title: "Second row, primary only"; subtitle: "No secondary action"; accent: 2; actionTitle: "Pay"; secondaryTitle: "Cancel" }
    HomeBanner { width: parent.width; icon: "solar-shield"; title: "No buttons"; subtitle: "Nothing to do here"; accent: 2 }
    ServerBannerCard { width: parent.width; banner: Rules.serverBanner("promo", "update", "Spring sale: 40 % off", "Only until Sunday.", "See plans", true) }
    ServerBannerCard { width: parent.width; banner: Rules.serverBanner("info", "tariffs", "New plans", "", "Plans", true) }
    ServerBannerCard { width: parent.width; banner: Rules.serverBanner("warning", "url", "Maintenance tonight", "Frankfurt restarts 02:00–03:00 UTC.", "Details", false) }
    ServerBannerCard { width: parent.width; banner: Rules.serverBanner("info", "none", "A title alone, long enough to wrap onto a second line", "", "Ignored", true) }
}
