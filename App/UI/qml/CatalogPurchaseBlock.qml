import QtQuick
import Nimbra.Design
import Nimbra.UI

// The plan catalogue for a user without a paid plan: the periods, a card per paid product, the
// discount notices, the free trial when asked for, the start-now consent when the server wants
// it, and the pay button that hands the choice to the billing flow. Everything shown is the
// model's; this only draws it.
Column {
    id: block
    objectName: "CatalogPurchaseBlock"

    property var home
    property var appState
    property bool showsTrial: false
    // The consent toggle's first value.
    property bool startNow: false
    readonly property var model: home ? home.makeCatalogPurchaseBlock(block) : null

    width: parent ? parent.width : implicitWidth

    Binding {
        target: block.model
        property: "showsTrial"
        value: block.showsTrial
        when: !!block.model
    }
    Component.onCompleted: {
        if (!model)
            return;
        model.startNow = startNow;
        model.appear();
    }

    Item {
        width: parent.width
        height: spinner.height + Theme.space20 * 2
        visible: !!block.model && block.model.loading
        NeutralSpinner {
            id: spinner
            objectName: "catalogSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            size: Theme.icon30
        }
    }

    Column {
        id: content
        width: parent.width
        visible: !!block.model && !block.model.loading
        readonly property var model: block.model

        PillSegments {
            objectName: "catalogPeriods"
            visible: content.model && content.model.showsPeriodPicker
            options: content.model ? content.model.periodLabels : []
            selection: content.model ? content.model.periodSelection : ""
            onSelected: option => content.model.pickPeriod(option)
        }

        Item {
            width: 1
            height: content.model && content.model.spaced && notices.visible ? Theme.space12 : 0
        }
        Rectangle {
            id: notices
            objectName: "catalogNotices"
            readonly property string personal: content.model ? content.model.personalNotice : ""
            readonly property string sale: content.model ? content.model.saleNotice : ""
            visible: personal !== "" || sale !== ""
            width: parent.width
            height: visible ? noticeColumn.height + 2 * Theme.space12 : 0
            radius: Theme.radius10
            color: Theme.card

            Column {
                id: noticeColumn
                x: Theme.space12
                y: Theme.space12
                width: parent.width - 2 * Theme.space12
                spacing: Theme.space10

                Row {
                    objectName: "catalogPersonalNotice"
                    visible: notices.personal !== ""
                    width: parent.width
                    spacing: Theme.space8
                    Accessible.role: Accessible.StaticText
                    Accessible.name: notices.personal + ". " + Texts.get("promo_personal_note")
                    Icon {
                        name: "tag"
                        size: Theme.icon15
                        color: Theme.tint
                    }
                    Column {
                        width: parent.width - Theme.icon15 - parent.spacing
                        spacing: Theme.space2
                        TextLabel {
                            width: parent.width
                            text: notices.personal
                            style: Theme.subheadline
                            semibold: true
                            wrapMode: Text.Wrap
                            Accessible.ignored: true
                        }
                        TextLabel {
                            width: parent.width
                            text: Texts.get("promo_personal_note")
                            style: Theme.footnote
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                            Accessible.ignored: true
                        }
                    }
                }
                RowDivider {
                    visible: notices.personal !== "" && notices.sale !== ""
                }
                Row {
                    objectName: "catalogSaleNotice"
                    visible: notices.sale !== ""
                    width: parent.width
                    spacing: Theme.space8
                    Accessible.role: Accessible.StaticText
                    Accessible.name: notices.sale
                    Icon {
                        name: "tag"
                        size: Theme.icon15
                        color: Theme.tint
                    }
                    TextLabel {
                        width: parent.width - Theme.icon15 - parent.spacing
                        text: notices.sale
                        style: Theme.subheadline
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                }
            }
        }

        Item {
            width: 1
            height: content.model && content.model.spaced ? Theme.space22 : 0
        }
        SectionHeader {
            text: Texts.get("plans_section")
        }

        Column {
            objectName: "catalogCards"
            width: parent.width
            spacing: Theme.space10

            Rectangle {
                id: trialCard
                objectName: "catalogTrialCard"
                readonly property var trial: content.model ? content.model.trial : ({})
                visible: !!trial.productId
                width: parent.width
                height: visible ? trialColumn.height + 2 * Theme.space14 : 0
                radius: Theme.radius14
                color: Theme.card
                border.width: 1
                border.color: Theme.withOpacity(Theme.tint, 0.45)

                Column {
                    id: trialColumn
                    x: Theme.space16
                    y: Theme.space14
                    width: parent.width - 2 * Theme.space16
                    spacing: Theme.space12

                    Item {
                        width: parent.width
                        height: Math.max(Theme.icon32, trialText.height, trialPrice.height)
                        Icon {
                            id: trialIcon
                            anchors.verticalCenter: parent.verticalCenter
                            name: "solar-iphone"
                            size: Theme.icon32
                            color: Theme.secondary
                        }
                        Column {
                            id: trialText
                            anchors.left: trialIcon.right
                            anchors.leftMargin: Theme.space12
                            anchors.right: trialPrice.left
                            anchors.rightMargin: Theme.space12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: Theme.space2
                            TextLabel {
                                width: parent.width
                                text: Texts.get("footer_plan_free")
                                style: Theme.footnote
                                color: Theme.secondary
                                elide: Text.ElideRight
                            }
                            TextLabel {
                                width: parent.width
                                text: trialCard.trial.title || ""
                                semibold: true
                                elide: Text.ElideRight
                            }
                        }
                        Column {
                            id: trialPrice
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: Theme.space2
                            TextLabel {
                                anchors.right: parent.right
                                text: trialCard.trial.freeLine || ""
                                semibold: true
                                color: Theme.tint
                            }
                            TextLabel {
                                anchors.right: parent.right
                                visible: text !== ""
                                text: trialCard.trial.freeCaption || ""
                                style: Theme.caption
                                color: Theme.secondary
                            }
                        }
                    }
                    Flow {
                        width: parent.width
                        visible: trialCard.visible && (trialCard.trial.badges || []).length > 0
                        spacing: Theme.space6
                        Repeater {
                            model: trialCard.trial.badges || []
                            delegate: CatalogBadge {
                                required property var modelData
                                text: modelData.text
                                accent: modelData.accent
                            }
                        }
                    }
                    AccentButton {
                        objectName: "catalogTrialButton"
                        width: parent.width
                        compact: true
                        enabled: content.model && content.model.trialEnabled
                        text: enabled ? Texts.get("btn_activate_trial") : ""
                        Accessible.name: Texts.get("btn_activate_trial")
                        onClicked: content.model.activateTrial()
                        BlinkingDots {
                            anchors.centerIn: parent
                            visible: !parent.enabled
                            color: Theme.bg
                        }
                    }
                }
            }

            Repeater {
                model: content.model ? content.model.cards : []
                delegate: Item {
                    id: card
                    required property var modelData
                    objectName: "catalogCard_" + modelData.productId
                    width: parent.width
                    height: cardBody.height

                    Rectangle {
                        id: cardBody
                        width: parent.width
                        height: Math.max(Theme.icon32, cardText.height, priceColumn.height) + 2 * Theme.space14
                        radius: Theme.radius14
                        color: Theme.card
                        border.width: Theme.size2 * 0.75  // the selection outline
                        border.color: card.modelData.selected ? Theme.tint : "transparent"

                        Accessible.role: Accessible.RadioButton
                        Accessible.checkable: true
                        Accessible.checked: card.modelData.selected
                        Accessible.name: card.modelData.title
                        Accessible.onPressAction: content.model.pickProduct(card.modelData.productId)

                        TapHandler {
                            onTapped: content.model.pickProduct(card.modelData.productId)
                        }

                        CatalogSelectionMark {
                            id: mark
                            x: Theme.space16
                            anchors.verticalCenter: parent.verticalCenter
                            selected: card.modelData.selected
                        }
                        Icon {
                            id: phone
                            anchors.left: mark.right
                            anchors.leftMargin: Theme.space12
                            anchors.verticalCenter: parent.verticalCenter
                            name: "solar-iphone"
                            size: Theme.icon32
                            color: Theme.secondary
                        }
                        Column {
                            id: cardText
                            anchors.left: phone.right
                            anchors.leftMargin: Theme.space12
                            anchors.right: priceColumn.left
                            anchors.rightMargin: Theme.space12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: Theme.space2
                            TextLabel {
                                width: parent.width
                                visible: text !== ""
                                text: card.modelData.subtitle
                                style: Theme.footnote
                                color: Theme.secondary
                                elide: Text.ElideRight
                            }
                            TextLabel {
                                width: parent.width
                                text: card.modelData.title
                                semibold: true
                                elide: Text.ElideRight
                            }
                            TextLabel {
                                width: parent.width
                                text: Texts.get("upgrade_traffic_unlimited")
                                style: Theme.caption
                                color: Theme.tint
                                elide: Text.ElideRight
                            }
                        }
                        Column {
                            id: priceColumn
                            objectName: "catalogPrice"
                            anchors.right: parent.right
                            anchors.rightMargin: Theme.space16
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: Theme.space2
                            Accessible.role: Accessible.StaticText
                            Accessible.name: card.modelData.priceA11y

                            WasPriceRow {
                                anchors.right: parent.right
                                visible: card.modelData.wasShown || card.modelData.wasReserved
                                opacity: card.modelData.wasShown ? 1 : 0
                                full: card.modelData.wasShown ? card.modelData.wasFull : " "
                                percent: card.modelData.wasShown ? card.modelData.wasPercent : null
                            }
                            TextLabel {
                                anchors.right: parent.right
                                text: card.modelData.price
                                semibold: true
                                Accessible.ignored: true
                            }
                            TextLabel {
                                anchors.right: parent.right
                                text: card.modelData.per
                                style: Theme.caption
                                color: Theme.secondary
                                Accessible.ignored: true
                            }
                        }
                    }

                    // On the border at the top trailing corner.
                    Row {
                        anchors.right: parent.right
                        anchors.rightMargin: Theme.space14
                        y: -height / 2
                        spacing: Theme.space4
                        Repeater {
                            model: card.modelData.badges
                            delegate: CatalogBadge {
                                required property var modelData
                                text: modelData.text
                                accent: modelData.accent
                            }
                        }
                        CatalogBadge {
                            visible: card.modelData.badges.length === 0 && card.modelData.popular
                            text: Texts.get("plan_popular")
                            accent: true
                        }
                    }
                }
            }
        }

        Item {
            width: 1
            height: Theme.space20
            visible: consent.visible
        }
        StartNowConsentToggle {
            id: consent
            width: parent.width
            visible: content.model && content.model.showsConsent
            billing: content.model
            upgrade: false
            checked: content.model ? content.model.startNow : false
            onCheckedChanged: if (content.model) content.model.startNow = checked
        }

        Item {
            width: 1
            height: consent.visible ? Theme.space12 : Theme.space20
        }
        AccentButton {
            id: pay
            objectName: "catalogPayButton"
            width: parent.width
            text: content.model && !content.model.showsProgress ? content.model.payText : ""
            enabled: content.model && content.model.payEnabled
            opacity: content.model ? content.model.payOpacity : 1
            Accessible.name: content.model ? content.model.payText : ""
            Accessible.description: content.model ? content.model.payHint : ""
            onClicked: content.model.pay()
            BlinkingDots {
                objectName: "catalogPayProgress"
                anchors.centerIn: parent
                visible: content.model && content.model.showsProgress
                color: Theme.bg
            }
        }

        TextLabel {
            width: parent.width
            topPadding: Theme.space14
            leftPadding: Theme.space4
            rightPadding: Theme.space4
            text: Texts.get("plan_pay_note")
            style: Theme.caption
            color: Theme.dim
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
