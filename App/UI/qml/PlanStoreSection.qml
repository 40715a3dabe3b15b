import QtQuick
import Nimbra.Design
import Nimbra.UI

// What the active plan shows below its card, one at a time: the App Store's, Google Play's or
// another store's card, the upgrade waiting for payment, or the upgrades on offer.
Column {
    id: section
    objectName: "planStoreSection"

    required property var model
    property var home
    property var appState
    readonly property int kind: model.storeSection

    visible: kind !== SubscriptionScreenModel.Section.None

    Item {
        width: 1
        height: Theme.space22
    }

    // ---- the store's subscription page, for the App Store and Google Play ----
    component StoreRow: GroupCard {
        id: row
        property string text
        signal activated
        ButtonBase {
            objectName: "storeManageRow"
            kind: ButtonStyle.Row
            implicitHeight: Theme.size44 + Theme.size4
            text: row.text
            Accessible.description: Texts.get("a11y_opens_externally")
            onClicked: row.activated()
            contentItem: Item {
                implicitHeight: Theme.size44 + Theme.size4
                TextLabel {
                    anchors.left: parent.left
                    anchors.leftMargin: Theme.space16
                    anchors.right: arrow.left
                    anchors.rightMargin: Theme.space8
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.text
                    elide: Text.ElideRight
                }
                Icon {
                    id: arrow
                    anchors.right: parent.right
                    anchors.rightMargin: Theme.space16
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.up.forward.square"
                    size: Theme.icon16
                    color: Theme.dim
                }
            }
        }
    }
    // A status line with its symbol, wrapping rather than cut.
    component StatusLine: Row {
        id: status
        property string text
        property string symbol
        property color tone
        width: parent ? parent.width : 0
        leftPadding: Theme.space16
        rightPadding: Theme.space16
        topPadding: Theme.space8
        spacing: Theme.space6
        Icon {
            name: status.symbol
            size: Theme.icon13
            color: status.tone
        }
        TextLabel {
            width: status.width - status.leftPadding - status.rightPadding - Theme.icon13 - status.spacing
            text: status.text
            style: Theme.footnote
            color: status.tone
            wrapMode: Text.Wrap
        }
    }
    component PayButton: Item {
        id: pay
        property alias text: button.text
        signal clicked
        visible: text !== ""
        width: parent ? parent.width : 0
        height: button.height + Theme.space8
        AccentButton {
            id: button
            objectName: "storePayButton"
            x: Theme.space16
            y: Theme.space8
            compact: true
            onClicked: pay.clicked()
        }
    }

    // ---- App Store ----
    Column {
        objectName: "appStoreCard"
        visible: section.kind === SubscriptionScreenModel.Section.AppStore
        width: parent.width
        StoreRow {
            text: Texts.get("plan_manage_appstore")
            onActivated: section.model.openStorePage()
        }
        StatusLine {
            visible: section.model.appStoreCard.renewalOff ?? false
            text: Texts.get("plan_appstore_renewal_off")
            symbol: "exclamationmark.circle"
            tone: Theme.warning
        }
        SectionFooter {
            text: section.model.appStoreCard.note ?? ""
        }
        PayButton {
            text: section.model.appStoreCard.payTitle ?? ""
            onClicked: section.model.payInvoice()
        }
    }

    // ---- Google Play ----
    Column {
        objectName: "googlePlayCard"
        visible: section.kind === SubscriptionScreenModel.Section.GooglePlay
        width: parent.width
        SectionHeader {
            text: Texts.get("gp_card_title")
        }
        StoreRow {
            text: Texts.get("gp_manage")
            onActivated: section.model.openStorePage()
        }
        StatusLine {
            visible: section.model.googlePlayCard.statusLine ?? false
            text: section.model.googlePlayCard.text ?? ""
            symbol: section.model.googlePlayCard.symbol ?? ""
            tone: section.model.googlePlayCard.tone === "error" ? Theme.error : Theme.warning
        }
        SectionFooter {
            visible: !(section.model.googlePlayCard.statusLine ?? false)
            text: section.model.googlePlayCard.text ?? ""
        }
        PayButton {
            text: section.model.googlePlayCard.payTitle ?? ""
            onClicked: section.model.payInvoice()
        }
    }

    // ---- another store ----
    Column {
        objectName: "otherStoreCard"
        visible: section.kind === SubscriptionScreenModel.Section.OtherStore
        width: parent.width
        SectionHeader {
            text: Texts.get("gp_store_title")
        }
        Rectangle {
            width: parent.width
            height: otherText.implicitHeight
            radius: Theme.radius14
            color: Theme.card
            TextLabel {
                id: otherText
                width: parent.width
                padding: Theme.space16
                text: Texts.get("gp_store_text")
                style: Theme.subheadline
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }
    }

    // ---- the upgrade waiting for payment ----
    Rectangle {
        objectName: "pendingUpgradeCard"
        visible: section.kind === SubscriptionScreenModel.Section.PendingUpgrade
        width: parent.width
        height: upgradeColumn.implicitHeight
        radius: Theme.radius14
        color: Theme.card
        border.width: 1
        border.color: Theme.withOpacity(Theme.warning, 0.45)

        Column {
            id: upgradeColumn
            width: parent.width
            padding: Theme.space16
            spacing: Theme.space8
            TextLabel {
                width: parent.width - 2 * Theme.space16
                text: Texts.get("pending_upgrade_title")
                semibold: true
                color: Theme.warning
                wrapMode: Text.Wrap
            }
            TextLabel {
                objectName: "pendingUpgradeText"
                width: parent.width - 2 * Theme.space16
                text: section.model.pendingUpgrade.text ?? ""
                style: Theme.footnote
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            Flow {
                width: parent.width - 2 * Theme.space16
                topPadding: Theme.space4
                spacing: Theme.space10
                AccentButton {
                    objectName: "pendingUpgradePay"
                    visible: text !== ""
                    compact: true
                    text: section.model.pendingUpgrade.payTitle ?? ""
                    onClicked: section.model.payUpgrade()
                }
                NeutralButton {
                    id: cancelUpgrade
                    objectName: "pendingUpgradeCancel"
                    implicitHeight: Theme.size44
                    fill: Theme.card
                    enabled: !section.model.cancellingUpgrade
                    text: section.model.cancellingUpgrade ? "" : Texts.get("btn_cancel_upgrade")
                    Accessible.name: Texts.get("btn_cancel_upgrade")
                    onClicked: section.model.cancelUpgrade()
                    NeutralSpinner {
                        objectName: "pendingUpgradeProgress"
                        anchors.centerIn: parent
                        visible: section.model.cancellingUpgrade
                        size: Theme.icon16
                    }
                }
            }
        }
    }

    // ---- upgrades on offer ----
    Column {
        objectName: "upgradeTargets"
        visible: section.kind === SubscriptionScreenModel.Section.UpgradeTargets
        width: parent.width
        SectionHeader {
            text: Texts.get("upgrade_available_title")
        }
        // Made only while shown: it fetches the targets' prices.
        Loader {
            width: parent.width
            active: section.kind === SubscriptionScreenModel.Section.UpgradeTargets
            sourceComponent: UpgradeTargetsBlock {
                home: section.home
                appState: section.appState
                serviceId: section.model.serviceId
            }
        }
    }

    PendingUpgradeCancelAlert {
        model: section.model
    }
}
