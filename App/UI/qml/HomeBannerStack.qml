import QtQuick
import Nimbra.Design
import Nimbra.UI

// The home screen's banners, top to bottom in their fixed order: the server's own banner as its
// card, every other one as a home banner with its buttons. What the buttons do is the model's.
Column {
    id: stack
    objectName: "bannerStack"

    required property HomeBannerModel banners
    readonly property int count: repeater.count

    spacing: Theme.space8

    Repeater {
        id: repeater
        model: stack.banners

        Loader {
            id: slot
            required property string kind
            required property string icon
            required property color accent
            required property string title
            required property string subtitle
            required property string actionTitle
            required property bool actionNeutral
            required property string secondaryTitle
            required property string bannerKind
            required property string bannerAction
            required property bool dismissible

            objectName: "banner_" + kind
            width: stack.width
            sourceComponent: kind === "server" ? serverCard : homeBanner

            Component {
                id: homeBanner
                HomeBanner {
                    width: slot.width
                    icon: slot.icon
                    title: slot.title
                    subtitle: slot.subtitle
                    accentColor: slot.accent
                    actionTitle: slot.actionTitle
                    actionNeutral: slot.actionNeutral
                    secondaryTitle: slot.secondaryTitle
                    hasSecondaryAction: slot.secondaryTitle.length > 0
                    onAction: stack.banners.act(slot.kind)
                    onSecondaryAction: stack.banners.actSecondary(slot.kind)
                }
            }
            Component {
                id: serverCard
                ServerBannerCard {
                    width: slot.width
                    banner: BannerRules.serverBanner(slot.bannerKind, slot.bannerAction, slot.title, slot.subtitle, slot.actionTitle, slot.dismissible)
                    onAction: stack.banners.act(slot.kind)
                    onDismiss: stack.banners.dismiss(slot.kind)
                }
            }
        }
    }
}
