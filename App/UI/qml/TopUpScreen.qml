import QtQuick
import QtQuick.Controls.Basic as Controls
import Nimbra.Design
import Nimbra.UI

// The account section's top-up: the balances, the amount with its presets, the method when
// there is a choice, and the button that hands the top-up to the billing flow. Everything shown
// is the model's; this only draws it.
Item {
    id: screen
    objectName: "TopUpScreen"

    required property var home
    required property var navigation
    property real topInset: 0
    readonly property var model: home.makeTopUpScreen(screen)

    Component.onCompleted: model.appear()

    RefreshableFlickable {
        id: flick
        objectName: "topUpScroll"
        anchors.fill: parent
        anchors.topMargin: screen.topInset
        boundsBehavior: Flickable.StopAtBounds
        scrollBar: true
        clip: true
        contentWidth: width
        contentHeight: column.height

        Column {
            id: column
            width: Math.min(flick.width - 2 * Theme.space16, Theme.size560)
            x: (flick.width - width) / 2
            topPadding: Theme.space8

            TextButton {
                objectName: "backButton"
                text: "‹ " + Texts.get("btn_back")
                onClicked: screen.navigation.pop()
            }
            TextLabel {
                objectName: "topUpTitle"
                width: parent.width
                text: Texts.get("topup_title")
                style: Theme.title2
                semibold: true
                wrapMode: Text.Wrap
                bottomPadding: Theme.space12
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            GroupCard {
                objectName: "topUpBalanceCard"
                Column {
                    padding: Theme.space16
                    spacing: Theme.space2
                    TextLabel {
                        width: parent.width - 2 * Theme.space16
                        text: Texts.get("topup_current_balance")
                        style: Theme.footnote
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }
                    Flow {
                        objectName: "topUpBalances"
                        width: parent.width - 2 * Theme.space16
                        spacing: Theme.space8
                        Repeater {
                            model: screen.model.balances
                            // The later balances sit on the first one's baseline.
                            delegate: TextLabel {
                                required property var modelData
                                text: modelData.text
                                style: modelData.prominent ? Theme.title2 : Theme.subheadline
                                semibold: modelData.prominent
                                color: modelData.prominent ? Theme.text : Theme.secondary
                                topPadding: modelData.prominent ? 0 : large.ascent - small.ascent
                            }
                        }
                    }
                }
            }
            FontMetrics {
                id: large
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title2
                font.weight: Font.DemiBold
            }
            FontMetrics {
                id: small
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }

            Item {
                width: 1
                height: Theme.space22
            }
            SectionHeader {
                text: Texts.get("topup_amount_section")
            }

            Row {
                width: parent.width
                spacing: Theme.space10

                Controls.TextField {
                    id: amountField
                    objectName: "topUpAmountField"
                    width: parent.width - currencyBox.width - parent.spacing
                    height: Theme.size44 + Theme.size4
                    leftPadding: Theme.space14
                    rightPadding: Theme.space14
                    horizontalAlignment: TextInput.AlignHCenter
                    verticalAlignment: TextInput.AlignVCenter
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.title2
                    font.weight: Font.DemiBold
                    color: Theme.text
                    selectByMouse: true
                    placeholderText: ""
                    text: screen.model.amountText
                    onTextEdited: screen.model.amountText = text
                    Accessible.name: Texts.get("topup_amount_placeholder")
                    background: Rectangle {
                        radius: Theme.radius14
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.inputBorder
                    }
                    TextLabel {
                        anchors.fill: parent
                        visible: amountField.text === ""
                        text: Texts.get("topup_amount_placeholder")
                        style: Theme.title2
                        semibold: true
                        color: Theme.dim
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        leftPadding: Theme.space14
                        rightPadding: Theme.space14
                        Accessible.ignored: true
                    }
                }
                Rectangle {
                    id: currencyBox
                    width: Theme.size56
                    height: Theme.size44 + Theme.size4
                    radius: Theme.radius14
                    color: Theme.card
                    TextLabel {
                        objectName: "topUpCurrency"
                        anchors.centerIn: parent
                        text: screen.model.currency
                        style: Theme.title3
                        color: Theme.secondary
                    }
                }
            }

            Item {
                width: 1
                height: Theme.space10
            }
            Row {
                id: presetRow
                objectName: "topUpPresets"
                width: parent.width
                spacing: Theme.space8
                Repeater {
                    model: screen.model.presets
                    delegate: ButtonBase {
                        required property var modelData
                        required property int index
                        objectName: "topUpPreset_" + modelData.label
                        kind: ButtonStyle.Neutral
                        width: (presetRow.width - presetRow.spacing * 3) / 4
                        implicitHeight: Theme.size44
                        radius: Theme.radius12
                        labelStyle: Theme.subheadline
                        restFill: modelData.selected ? Theme.segmentActive : Theme.card
                        color: modelData.selected ? Theme.text : Theme.secondary
                        text: modelData.label
                        Accessible.checkable: true
                        Accessible.checked: modelData.selected
                        onClicked: screen.model.pickPreset(index)
                    }
                }
            }

            Column {
                width: parent.width
                visible: screen.model.showsMethods
                Item {
                    width: 1
                    height: Theme.space22
                }
                SectionHeader {
                    text: Texts.get("topup_gateway_section")
                }
                PillSegments {
                    objectName: "topUpMethods"
                    options: screen.model.methodTitles
                    selection: screen.model.methodSelection
                    onSelected: option => screen.model.pickMethod(option)
                }
            }

            Column {
                width: parent.width
                visible: screen.model.unavailable
                Item {
                    width: 1
                    height: Theme.space22
                }
                TextLabel {
                    objectName: "topUpUnavailable"
                    width: parent.width
                    text: Texts.get("topup_unavailable")
                    style: Theme.footnote
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }

            Item {
                width: 1
                height: Theme.space22
            }
            AccentButton {
                id: submit
                objectName: "topUpButton"
                width: parent.width
                text: screen.model.showsProgress ? "" : screen.model.buttonText
                enabled: screen.model.buttonEnabled
                opacity: screen.model.buttonOpacity
                Accessible.name: screen.model.buttonText
                onClicked: screen.model.submit()
                BlinkingDots {
                    objectName: "topUpProgress"
                    anchors.centerIn: parent
                    visible: screen.model.showsProgress
                    color: Theme.bg
                }
            }

            Item {
                width: 1
                height: Theme.space14
            }
            TextLabel {
                width: parent.width
                text: Texts.get("topup_note_mac")
                style: Theme.caption
                color: Theme.dim
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            TabContentBottomPad {}
        }
    }
}
