import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design
import Nimbra.UI

// Asked before an unpaid invoice is cancelled: the title, the bonus that comes back (when there
// is one), the destructive confirmation and "keep", which is the default (Return) and what
// closing the alert any other way means. Open while the model holds a pending cancellation.
ModalSheet {
    id: alert
    objectName: "bonusCancelAlert"

    required property HomeBannerModel banners

    shown: banners.cancelAlertShown
    // Escape, or any close the buttons did not make, keeps the invoice.
    onClosed: if (banners.cancelAlertShown) banners.keepInvoice()

    fill: Theme.bg
    closeOnScrim: false
    padding: Theme.space24
    accessibleName: banners.cancelAlertTitle

    content: Column {
        spacing: Theme.space12
        Accessible.role: Accessible.Dialog
        Accessible.name: title.text
        Accessible.description: message.text

        Keys.onReturnPressed: alert.banners.keepInvoice()
        Keys.onEnterPressed: alert.banners.keepInvoice()

        TextLabel {
            id: title
            objectName: "bonusCancelTitle"
            width: parent.width
            text: alert.banners.cancelAlertTitle
            textFormat: Text.PlainText
            style: Theme.headline
            semibold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.Heading
        }
        TextLabel {
            id: message
            objectName: "bonusCancelMessage"
            width: parent.width
            visible: text !== ""
            text: alert.banners.cancelAlertMessage
            textFormat: Text.PlainText
            style: Theme.body
            color: Theme.secondary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Item {
            width: 1
            height: Theme.size4
        }
        NeutralButton {
            objectName: "bonusCancelConfirm"
            width: parent.width
            destructive: true
            // Return in this alert always keeps the invoice; only Space or a click cancels it.
            returnClicks: false
            text: alert.banners.cancelAlertConfirm
            onClicked: alert.banners.confirmCancel()
        }
        NeutralButton {
            id: keep
            objectName: "bonusCancelKeep"
            focus: true
            width: parent.width
            text: alert.banners.cancelAlertKeep
            onClicked: alert.banners.keepInvoice()
            Keys.onReturnPressed: alert.banners.keepInvoice()
            Keys.onEnterPressed: alert.banners.keepInvoice()
        }
    }
}
