import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Nimbra.Design

// How to pay one invoice: the amount and its price card, then the balance, a part payment, the
// invoice's payment methods or the invoice page. Done, Escape and a click outside all close it
// the one way (the flow's dismissal).
ModalSheet {
    id: sheet
    objectName: "paymentChoiceSheet"
    required property var billing
    readonly property var choice: billing.payChoice

    shown: !!choice.invoiceId
    preferredWidth: Theme.size380
    preferredHeight: Theme.size520
    fill: Theme.bg
    accessibleName: Texts.get("pay_choice_title")
    onClosed: billing.closePayment()

    content: FocusScope {
        Item {
            id: header
            width: parent.width
            height: Theme.size56
            TextLabel {
                anchors.left: parent.left
                anchors.leftMargin: Theme.space16
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.get("pay_choice_title")
                style: Theme.subheadline
                color: Theme.secondary
            }
            TextButton {
                objectName: "paymentChoiceDone"
                anchors.right: parent.right
                anchors.rightMargin: Theme.space16
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.get("btn_done")
                color: Theme.text
                semibold: true
                onClicked: sheet.billing.closePayment()
            }
            RowDivider {
                anchors.bottom: parent.bottom
                width: parent.width
            }
        }

        Flickable {
            id: scroller
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            contentHeight: column.implicitHeight + 2 * Theme.space16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AlwaysOn
            }

            // A payment option that takes the keyboard focus below the sheet's edge scrolls
            // into view.
            Connections {
                target: scroller.Window.window
                function onActiveFocusItemChanged() {
                    scroller.reveal(scroller.Window.window.activeFocusItem);
                }
            }
            function reveal(item) {
                if (!item || contentHeight <= height)
                    return;
                let inColumn = false;
                for (let up = item.parent; up; up = up.parent) {
                    if (up === column) {
                        inColumn = true;
                        break;
                    }
                }
                if (!inColumn)
                    return;
                const box = item.mapToItem(scroller.contentItem, 0, 0, item.width, item.height);
                const margin = Theme.space12;
                let top = contentY;
                if (box.y - margin < top)
                    top = box.y - margin;
                else if (box.y + box.height + margin > top + height)
                    top = box.y + box.height + margin - height;
                contentY = Math.max(0, Math.min(top, contentHeight - height));
            }

            ColumnLayout {
                id: column
                x: Theme.space16
                y: Theme.space16
                width: scroller.width - 2 * Theme.space16
                spacing: Theme.space10

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.space20
                    Layout.bottomMargin: Theme.space20
                    spacing: Theme.space8
                    TextLabel {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: Texts.get("pay_choice_amount")
                        style: Theme.subheadline
                        color: Theme.secondary
                    }
                    TextLabel {
                        objectName: "paymentChoiceAmount"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: sheet.choice.amount || ""
                        style: Theme.title
                        semibold: true
                    }
                }
                PriceBreakdownCard {
                    objectName: "paymentChoiceCard"
                    Layout.fillWidth: true
                    visible: !!sheet.choice.card
                    card: sheet.choice.card || ({})
                }
                TextLabel {
                    objectName: "paymentChoiceActionError"
                    Layout.fillWidth: true
                    visible: !!sheet.choice.actionError
                    text: sheet.choice.actionError || ""
                    style: Theme.footnote
                    color: Theme.error
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                // While the methods load.
                ColumnLayout {
                    objectName: "paymentChoiceLoading"
                    Layout.fillWidth: true
                    visible: !!sheet.choice.loading
                    spacing: Theme.space10
                    Accessible.role: Accessible.StaticText
                    Accessible.name: Texts.get("loading")
                    Repeater {
                        model: 2
                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: Theme.size44
                            radius: Theme.radius14
                            color: Theme.card
                            ShimmerBar {
                                x: Theme.space16
                                width: parent.width - 2 * Theme.space16
                                height: Theme.size14
                                anchors.verticalCenter: parent.verticalCenter
                                fraction: 0.4
                            }
                        }
                    }
                }

                // A load that may work when tried again.
                TextLabel {
                    objectName: "paymentChoiceMethodsError"
                    Layout.fillWidth: true
                    visible: !!sheet.choice.retry
                    text: sheet.choice.methodsError || ""
                    style: Theme.footnote
                    color: Theme.error
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                NeutralButton {
                    objectName: "paymentChoiceRetry"
                    Layout.fillWidth: true
                    visible: !!sheet.choice.retry
                    text: Texts.get("btn_retry")
                    onClicked: sheet.billing.retryMethods()
                }

                ColumnLayout {
                    id: options
                    Layout.fillWidth: true
                    visible: !sheet.choice.loading && !sheet.choice.retry
                    spacing: Theme.space10

                    AccentButton {
                        objectName: "payFromBalance"
                        visible: !!sheet.choice.sufficient
                        text: sheet.choice.busy ? "" : Texts.get("pay_from_balance")
                        enabled: !sheet.choice.busy
                        onClicked: sheet.billing.payFromBalance()
                        NeutralSpinner {
                            anchors.centerIn: parent
                            visible: !!sheet.choice.busy
                        }
                    }
                    TintButton {
                        objectName: "payPartial"
                        Layout.fillWidth: true
                        visible: !sheet.choice.sufficient && !!sheet.choice.partialAvailable
                        text: sheet.choice.busy ? "" : (sheet.choice.partialTitle || "")
                        Accessible.name: sheet.choice.partialTitle || ""
                        enabled: !sheet.choice.busy
                        onClicked: sheet.billing.payPartial()
                        NeutralSpinner {
                            anchors.centerIn: parent
                            visible: !!sheet.choice.busy
                        }
                    }
                    TextLabel {
                        objectName: "payPartialRest"
                        Layout.fillWidth: true
                        visible: !sheet.choice.sufficient && !!sheet.choice.partialAvailable
                        text: sheet.choice.restCaption || ""
                        style: Theme.caption
                        color: Theme.secondary
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    TextLabel {
                        objectName: "payChooseMethod"
                        Layout.fillWidth: true
                        visible: !!sheet.choice.chooseMethod
                        text: Texts.get("pay_choose_method")
                        style: Theme.footnote
                        color: Theme.secondary
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    Repeater {
                        model: sheet.choice.options || []
                        delegate: Loader {
                            required property var modelData
                            Layout.fillWidth: true
                            sourceComponent: sheet.choice.optionsAccent ? accentOption : neutralOption
                            onLoaded: {
                                item.objectName = "payOption_" + modelData.id
                                // A method's name is the server's: no markup of it is drawn.
                                item.contentItem.textFormat = Text.PlainText
                                item.text = Qt.binding(() => modelData.title)
                                item.enabled = Qt.binding(() => !sheet.choice.busy)
                                item.clicked.connect(() => sheet.billing.payWith(modelData.id))
                            }
                        }
                    }
                }
            }
        }

        Component {
            id: accentOption
            AccentButton {}
        }
        Component {
            id: neutralOption
            NeutralButton {}
        }
    }
}
