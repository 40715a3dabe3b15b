import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design
import Nimbra.UI

// Asked before a pending upgrade is cancelled when bonus credit comes back: the title, the bonus,
// the destructive confirmation and "keep", which is the default (Return) and what closing the
// alert any other way means. Open while the model holds the confirmation.
ModalSheet {
    id: alert
    objectName: "upgradeCancelAlert"

    required property var model
    readonly property var texts: model.cancelConfirm

    shown: texts.title !== undefined
    // Escape, or any close the buttons did not make, keeps the upgrade.
    onClosed: if (texts.title !== undefined) model.keepUpgrade()

    fill: Theme.bg
    closeOnScrim: false
    padding: Theme.space24
    accessibleName: texts.title ?? ""

    content: Column {
        spacing: Theme.space12
        Accessible.role: Accessible.Dialog
        Accessible.name: title.text
        Accessible.description: message.text

        Keys.onReturnPressed: alert.model.keepUpgrade()
        Keys.onEnterPressed: alert.model.keepUpgrade()

        TextLabel {
            id: title
            objectName: "upgradeCancelTitle"
            width: parent.width
            text: alert.texts.title ?? ""
            textFormat: Text.PlainText
            style: Theme.headline
            semibold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.Heading
        }
        TextLabel {
            id: message
            objectName: "upgradeCancelMessage"
            width: parent.width
            visible: text !== ""
            text: alert.texts.message ?? ""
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
            objectName: "upgradeCancelConfirm"
            width: parent.width
            destructive: true
            // Return in this alert always keeps the upgrade; only Space or a click cancels it.
            returnClicks: false
            text: alert.texts.confirm ?? ""
            onClicked: alert.model.confirmCancelUpgrade()
        }
        NeutralButton {
            id: keep
            objectName: "upgradeCancelKeep"
            focus: true
            width: parent.width
            text: alert.texts.keep ?? ""
            onClicked: alert.model.keepUpgrade()
            Keys.onReturnPressed: alert.model.keepUpgrade()
            Keys.onEnterPressed: alert.model.keepUpgrade()
        }
    }
}
