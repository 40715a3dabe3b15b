import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Nimbra.Design

// The purchase of a paid plan: what is bought, the promo code with its state, the price card
// and the pay button. Everything shown comes finished from the billing presenter's checkout; the
// server's own texts in it (the product's name, a refusal of a code) are drawn as plain text.
ModalSheet {
    id: sheet
    objectName: "checkoutSheet"
    required property var billing
    readonly property var checkout: billing.checkout

    shown: !!checkout.id
    preferredWidth: Theme.size380 + Theme.space20
    fill: Theme.bg
    accessibleName: Texts.get("upgrade_confirm_title")
    onClosed: billing.closeCheckout()

    content: FocusScope {
        implicitHeight: column.implicitHeight + Theme.space20

        ColumnLayout {
            id: column
            x: Theme.space16
            width: parent.width - 2 * Theme.space16
            spacing: Theme.space16

            TextLabel {
                objectName: "checkoutTitle"
                Layout.topMargin: Theme.space20
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: Texts.get("upgrade_confirm_title")
                style: Theme.title3
                semibold: true
                wrapMode: Text.Wrap
            }
            TextLabel {
                objectName: "checkoutPlanLine"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: sheet.checkout.planLine || ""
                textFormat: Text.PlainText
                style: Theme.subheadline
                color: Theme.secondary
                wrapMode: Text.Wrap
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.space6
                TextLabel {
                    text: Texts.get("promo_title")
                    style: Theme.subheadline
                    color: Theme.secondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.space8
                    TextField {
                        id: codeField
                        objectName: "checkoutCode"
                        Layout.fillWidth: true
                        implicitHeight: Theme.size32
                        text: sheet.checkout.code || ""
                        enabled: !!sheet.checkout.codeEnabled
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        Accessible.name: Texts.get("promo_title")
                        Accessible.description: sheet.checkout.codeHint || ""
                        background: Rectangle {
                            radius: Theme.radius6
                            color: Theme.inner
                            border.width: 1
                            border.color: sheet.checkout.codeRejected ? Theme.error : Theme.inputBorder
                        }
                        onTextEdited: sheet.billing.editCode(text)
                        onAccepted: sheet.billing.applyCode()
                    }
                    NeutralButton {
                        objectName: "checkoutPromo"
                        implicitHeight: Theme.size32
                        text: sheet.checkout.promoChecking ? "" : (sheet.checkout.promoTitle || "")
                        Accessible.name: sheet.checkout.promoTitle || ""
                        enabled: !!sheet.checkout.promoEnabled
                        onClicked: sheet.billing.pressPromo()
                        NeutralSpinner {
                            anchors.centerIn: parent
                            size: Theme.icon16
                            visible: !!sheet.checkout.promoChecking
                        }
                    }
                }
                TextLabel {
                    objectName: "checkoutStatus"
                    Layout.fillWidth: true
                    visible: !!sheet.checkout.status
                    text: (sheet.checkout.status === "info" ? "\u24D8 "
                           : sheet.checkout.status === "check" ? "\u2713 " : "")
                          + (sheet.checkout.statusText || "")
                    textFormat: Text.PlainText
                    style: Theme.footnote
                    color: sheet.checkout.status === "error" ? Theme.error
                           : sheet.checkout.status === "check" ? Theme.tint : Theme.secondary
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: sheet.checkout.statusText || ""
                }
            }

            PriceBreakdownCard {
                objectName: "checkoutCard"
                Layout.fillWidth: true
                visible: sheet.checkout.priceArea === "card"
                card: sheet.checkout.card || ({})
            }
            TextLabel {
                objectName: "checkoutNote"
                Layout.fillWidth: true
                visible: sheet.checkout.priceArea === "card" && !!sheet.checkout.note
                text: sheet.checkout.note || ""
                style: Theme.caption
                color: Theme.secondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Item {
                objectName: "checkoutLoading"
                Layout.fillWidth: true
                visible: sheet.checkout.priceArea === "loading"
                implicitHeight: Theme.size72 + Theme.space8
                NeutralSpinner {
                    anchors.centerIn: parent
                }
            }
            TextLabel {
                objectName: "checkoutError"
                Layout.fillWidth: true
                visible: sheet.checkout.priceArea === "error"
                text: sheet.checkout.errorText || ""
                style: Theme.footnote
                color: Theme.error
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            AccentButton {
                objectName: "checkoutPay"
                text: sheet.checkout.payBusy ? "" : (sheet.checkout.payTitle || "")
                Accessible.name: sheet.checkout.payTitle || ""
                enabled: !!sheet.checkout.payEnabled
                onClicked: sheet.billing.payCheckout()
                NeutralSpinner {
                    anchors.centerIn: parent
                    visible: !!sheet.checkout.payBusy
                }
            }
            TextButton {
                objectName: "checkoutCancel"
                Layout.alignment: Qt.AlignHCenter
                text: Texts.get("btn_cancel")
                color: Theme.secondary
                onClicked: sheet.billing.closeCheckout()
            }
        }
    }
}
