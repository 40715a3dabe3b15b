import QtQuick
import Nimbra.Design
import Nimbra.UI

// Home banners in each arrangement of buttons and server banners of each kind.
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
}
