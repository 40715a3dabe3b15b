import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// A priced action waiting for the user's word: its price card, the confirm and cancel buttons.
// Every way it closes other than confirming drops the action.
ModalSheet {
    id: sheet
    objectName: "priceConfirmSheet"
    required property var billing
    readonly property var confirm: billing.priceConfirm

    shown: !!confirm.id
    preferredWidth: Theme.size380
    preferredHeight: confirm.height || Theme.size320
    fill: Theme.bg
    accessibleName: confirm.title || ""
    onClosed: billing.cancelPrice()

    content: FocusScope {
        ColumnLayout {
            x: Theme.space16
            width: parent.width - 2 * Theme.space16
            height: parent.height
            spacing: Theme.space16

            TextLabel {
                objectName: "priceConfirmTitle"
                Layout.topMargin: Theme.space20
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: sheet.confirm.title || ""
                style: Theme.title3
                semibold: true
                wrapMode: Text.Wrap
            }
            PriceBreakdownCard {
                Layout.fillWidth: true
                card: sheet.confirm.card || ({})
            }
            TextLabel {
                objectName: "priceConfirmNote"
                Layout.fillWidth: true
                visible: !!sheet.confirm.note
                text: sheet.confirm.note || ""
                style: Theme.caption
                color: Theme.secondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            AccentButton {
                objectName: "priceConfirmButton"
                text: sheet.confirm.buttonTitle || ""
                enabled: !sheet.billing.busy
                onClicked: sheet.billing.confirmPrice()
            }
            TextButton {
                objectName: "priceConfirmCancel"
                Layout.alignment: Qt.AlignHCenter
                text: Texts.get("btn_cancel")
                color: Theme.secondary
                onClicked: sheet.billing.cancelPrice()
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }
}
