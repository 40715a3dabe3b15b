import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Nimbra.Design

// A priced action waiting for the user's word: its price card, the confirm and cancel buttons.
// Every way it closes other than confirming drops the action. The sheet is as tall as what it
// shows, up to the confirmation's own height; past that its content scrolls.
ModalSheet {
    id: sheet
    objectName: "priceConfirmSheet"
    required property var billing
    readonly property var confirm: billing.priceConfirm
    // What the content needs; 0 until it is made.
    readonly property real neededHeight: loadedContent ? loadedContent.implicitHeight : 0

    shown: !!confirm.id
    preferredWidth: Theme.size380
    preferredHeight: Math.min(confirm.height || Theme.size420,
                              neededHeight > 0 ? neededHeight : Theme.size420)
    fill: Theme.bg
    accessibleName: confirm.title || ""
    onClosed: billing.cancelPrice()

    content: Flickable {
        id: scroller
        implicitHeight: column.implicitHeight + Theme.space20
        contentHeight: implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        ScrollBar.vertical: ScrollBar {
            policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: column
            x: Theme.space16
            width: scroller.width - 2 * Theme.space16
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
        }
    }
}
