import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// The billing sheets over every screen: the payment choice, the price confirmation, the
// checkout, the store notice and the payment window, each shown while the billing presenter
// publishes it. It draws nothing of its own.
Item {
    id: presenter
    objectName: "billingPresenter"
    required property var billing

    PaymentChoiceSheet {
        billing: presenter.billing
    }
    PriceConfirmSheet {
        billing: presenter.billing
    }
    CheckoutSheet {
        billing: presenter.billing
    }

    // A store manages the subscription: where to change it.
    ModalSheet {
        id: storeAlert
        objectName: "storeNoticeAlert"
        readonly property var notice: presenter.billing.storeNotice
        shown: !!notice.title
        preferredWidth: Theme.size320
        accessibleName: notice.title || ""
        onClosed: presenter.billing.closeStoreNotice()

        content: FocusScope {
            implicitHeight: alertColumn.implicitHeight + 2 * Theme.space20
            ColumnLayout {
                id: alertColumn
                x: Theme.space20
                y: Theme.space20
                width: parent.width - 2 * Theme.space20
                spacing: Theme.space12
                TextLabel {
                    objectName: "storeNoticeTitle"
                    Layout.fillWidth: true
                    text: storeAlert.notice.title || ""
                    style: Theme.headline
                    semibold: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                TextLabel {
                    objectName: "storeNoticeMessage"
                    Layout.fillWidth: true
                    visible: !!storeAlert.notice.message
                    text: storeAlert.notice.message || ""
                    style: Theme.footnote
                    color: Theme.secondary
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                AccentButton {
                    objectName: "storeNoticeOpen"
                    visible: !!storeAlert.notice.storeButton
                    text: storeAlert.notice.storeButton || ""
                    onClicked: presenter.billing.openStore()
                }
                NeutralButton {
                    objectName: "storeNoticeDone"
                    Layout.fillWidth: true
                    text: Texts.get("btn_done")
                    onClicked: presenter.billing.closeStoreNotice()
                }
            }
        }
    }

    // The payment page while its invoice is polled. Its header names the host of the page on
    // screen; every way it closes stops the poll and refreshes the account.
    WebSheet {
        id: paymentWindow
        objectName: "paymentWindow"
        request: presenter.billing.paymentWindow
        headerText: presenter.billing.paymentHost
        closeOnScrim: true
        onPageAddressChanged: presenter.billing.notePageAddress(pageAddress)
        onDone: presenter.billing.closePaymentWindow()
    }
}
