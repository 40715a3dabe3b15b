import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nimbra.Design

// Asked before an unpaid invoice is cancelled: the title, the bonus that comes back (when there
// is one), the destructive confirmation and "keep", which is the default (Return) and what
// closing the alert any other way means. Open while the model holds a pending cancellation.
Dialog {
    id: alert
    objectName: "bonusCancelAlert"

    required property QtObject banners
    readonly property bool wanted: banners.cancelAlertShown

    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    // Escape, or any close the buttons did not make, keeps the invoice.
    onClosed: if (banners.cancelAlertShown) banners.keepInvoice()
    onOpened: keep.forceActiveFocus()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(380, parent ? parent.width - 48 : 380)
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 24

    T.Overlay.modal: Rectangle {
        color: Theme.withOpacity("#000000", 0.45)
    }
    background: Rectangle {
        radius: 14
        color: Theme.bg
        border.color: Theme.border
    }
    header: null
    footer: null

    contentItem: Column {
        spacing: 12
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
            height: 4
        }
        NeutralButton {
            objectName: "bonusCancelConfirm"
            width: parent.width
            destructive: true
            text: alert.banners.cancelAlertConfirm
            onClicked: alert.banners.confirmCancel()
        }
        NeutralButton {
            id: keep
            objectName: "bonusCancelKeep"
            width: parent.width
            text: alert.banners.cancelAlertKeep
            onClicked: alert.banners.keepInvoice()
            Keys.onReturnPressed: alert.banners.keepInvoice()
            Keys.onEnterPressed: alert.banners.keepInvoice()
        }
    }
}
