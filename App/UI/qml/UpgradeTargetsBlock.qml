import QtQuick
import Nimbra.Design
import Nimbra.UI

// The plans a paid service can move to, each with its price, the period picker when the period
// may change, when the current period ends, the start-now consent and the confirm button that
// hands the choice to the billing flow. A free service gets the catalogue's purchase block
// instead. Everything shown is the model's; this only draws it.
Column {
    id: block
    objectName: "UpgradeTargetsBlock"

    property var home
    property var appState
    // The service's id as text.
    property string serviceId
    readonly property var model: home ? home.makeUpgradeTargets(block) : null

    width: parent ? parent.width : implicitWidth

    Binding {
        target: block.model
        property: "serviceId"
        value: block.serviceId
        when: !!block.model
    }
    Component.onCompleted: if (model) model.appear()

    Loader {
        objectName: "upgradeCatalog"
        width: parent.width
        active: !!block.model && block.model.found && block.model.showsCatalog
        visible: active
        sourceComponent: CatalogPurchaseBlock {
            home: block.home
            appState: block.appState
            showsTrial: false
            startNow: false
        }
    }

    Column {
        id: targets
        objectName: "upgradeTargets"
        width: parent.width
        visible: !!block.model && block.model.found && !block.model.showsCatalog
        readonly property var model: block.model

        PillSegments {
            objectName: "upgradePeriods"
            visible: targets.model && targets.model.showsPeriodPicker
            options: targets.model ? targets.model.periodLabels : []
            selection: targets.model ? targets.model.periodSelection : ""
            onSelected: option => targets.model.pickPeriod(option)
        }
        Item {
            width: 1
            height: Theme.space14
            visible: targets.model && targets.model.showsPeriodPicker
        }

        Column {
            width: parent.width
            spacing: Theme.space10
            Repeater {
                model: targets.model ? targets.model.cards : []
                delegate: Rectangle {
                    id: card
                    required property var modelData
                    objectName: "upgradeCard_" + modelData.productId
                    width: parent.width
                    height: Math.max(Theme.icon32, cardText.height, priceColumn.height) + 2 * Theme.space16
                    radius: Theme.radius14
                    color: Theme.card
                    border.width: Theme.size2 * 0.75  // the selection outline
                    border.color: modelData.selected ? Theme.tint : "transparent"
                    Accessible.role: Accessible.RadioButton
                    Accessible.checkable: true
                    Accessible.checked: modelData.selected
                    Accessible.name: modelData.title + (modelData.price !== "" ? ", " + modelData.price : "")
                    Accessible.onPressAction: targets.model.pickTarget(modelData.productId)

                    TapHandler {
                        onTapped: targets.model.pickTarget(card.modelData.productId)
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
                            text: card.modelData.tier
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
                    }
                    Column {
                        id: priceColumn
                        objectName: "upgradePrice"
                        anchors.right: parent.right
                        anchors.rightMargin: Theme.space16
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Theme.space2
                        TextLabel {
                            anchors.right: parent.right
                            visible: card.modelData.price !== ""
                            text: card.modelData.price
                            semibold: true
                        }
                        ShimmerBar {
                            objectName: "upgradePriceShimmer"
                            anchors.right: parent.right
                            visible: card.modelData.price === ""
                            width: Theme.size56
                            implicitHeight: Theme.size12
                        }
                        TextLabel {
                            anchors.right: parent.right
                            visible: card.modelData.per !== ""
                            text: card.modelData.per
                            style: Theme.caption
                            color: Theme.secondary
                        }
                    }
                }
            }
        }

        Item {
            width: 1
            height: Theme.space14
            visible: note.visible
        }
        Rectangle {
            id: note
            objectName: "upgradePeriodNote"
            visible: targets.model && targets.model.periodNote !== ""
            width: parent.width
            height: noteRow.height + 2 * Theme.space12
            radius: Theme.radius10
            color: Theme.card
            Row {
                id: noteRow
                x: Theme.space14
                y: Theme.space12
                width: parent.width - 2 * Theme.space14
                spacing: Theme.space8
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "clock"
                    size: Theme.icon15
                    color: Theme.secondary
                }
                TextLabel {
                    width: parent.width - Theme.icon15 - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    text: targets.model ? targets.model.periodNote : ""
                    style: Theme.footnote
                    color: Theme.secondary
                    wrapMode: Text.Wrap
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
            visible: targets.model && targets.model.consentRequired
            billing: targets.model
            upgrade: true
            checked: targets.model ? targets.model.startNow : false
            onCheckedChanged: if (targets.model) targets.model.startNow = checked
        }

        Item {
            width: 1
            height: consent.visible ? Theme.space12 : Theme.space20
        }
        AccentButton {
            objectName: "upgradeConfirmButton"
            width: parent.width
            text: targets.model && !targets.model.showsProgress ? Texts.get("plan_upgrade") : ""
            enabled: targets.model && targets.model.buttonEnabled
            opacity: targets.model ? targets.model.buttonOpacity : 1
            Accessible.name: Texts.get("plan_upgrade")
            Accessible.description: targets.model ? targets.model.buttonHint : ""
            onClicked: targets.model.confirm()
            BlinkingDots {
                anchors.centerIn: parent
                visible: targets.model && targets.model.showsProgress
                color: Theme.bg
            }
        }
    }
}
