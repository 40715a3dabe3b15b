import QtQuick
import Nimbra.Design
import Nimbra.UI

// A plan that waits for payment or is suspended: its card with the open invoice, and the button
// that pays it.
RefreshableFlickable {
    id: view
    objectName: "UnpaidPlanView"

    required property var model

    scrollBar: true
    clip: true
    contentWidth: width
    contentHeight: column.height
    onRefresh: view.model.refresh()

    Connections {
        target: view.model
        function onChanged() {
            if (!view.model.refreshing)
                view.refreshing = false;
        }
    }

    Column {
        id: column
        width: Math.min(view.width - 2 * Theme.space16, Theme.size560)
        x: (view.width - width) / 2
        topPadding: Theme.space8

        GroupCard {
            objectName: "unpaidCard"
            Column {
                padding: Theme.space16
                Item {
                    width: parent.width - 2 * Theme.space16
                    height: Math.max(Theme.size44, titles.implicitHeight)
                    Icon {
                        id: phone
                        anchors.verticalCenter: parent.verticalCenter
                        name: "solar-iphone"
                        size: Theme.size44
                        color: Theme.secondary
                    }
                    Column {
                        id: titles
                        anchors.left: phone.right
                        anchors.leftMargin: Theme.space12
                        anchors.right: badge.left
                        anchors.rightMargin: Theme.space12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Theme.space3
                        TextLabel {
                            objectName: "unpaidTitle"
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: view.model.unpaid.title ?? ""
                            style: Theme.title2
                            semibold: true
                        }
                        TextLabel {
                            visible: text !== ""
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: view.model.unpaid.subtitle ?? ""
                            style: Theme.subheadline
                            color: Theme.secondary
                        }
                    }
                    StatusBadge {
                        id: badge
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        serviceStatus: view.model.unpaid.status ?? ""
                    }
                }
                Column {
                    visible: (view.model.unpaid.invoiceAmount ?? "") !== ""
                    width: parent.width - 2 * Theme.space16
                    topPadding: Theme.space14
                    RowDivider {
                        width: parent.width
                    }
                    Item {
                        width: parent.width
                        height: Math.max(invoiceLabel.implicitHeight, invoiceAmount.implicitHeight) + Theme.space14
                        TextLabel {
                            id: invoiceLabel
                            anchors.verticalCenter: invoiceAmount.verticalCenter
                            width: parent.width - invoiceAmount.width - Theme.space12
                            wrapMode: Text.Wrap
                            text: Texts.get("unpaid_invoice_line")
                            style: Theme.subheadline
                            color: Theme.secondary
                        }
                        TextLabel {
                            id: invoiceAmount
                            objectName: "unpaidInvoiceAmount"
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            text: view.model.unpaid.invoiceAmount ?? ""
                            semibold: true
                        }
                    }
                    Item {
                        visible: (view.model.unpaid.dueDate ?? "") !== ""
                        width: parent.width
                        height: dueLabel.implicitHeight + Theme.space8
                        TextLabel {
                            id: dueLabel
                            y: Theme.space8
                            width: parent.width - dueDate.width - Theme.space12
                            wrapMode: Text.Wrap
                            text: Texts.get("unpaid_due_line")
                            style: Theme.subheadline
                            color: Theme.secondary
                        }
                        TextLabel {
                            id: dueDate
                            y: Theme.space8
                            anchors.right: parent.right
                            text: view.model.unpaid.dueDate ?? ""
                            style: Theme.subheadline
                        }
                    }
                }
            }
        }

        Item {
            visible: payButton.visible
            width: 1
            height: Theme.space22
        }
        AccentButton {
            id: payButton
            objectName: "unpaidPayButton"
            visible: text !== ""
            width: parent.width
            text: view.model.unpaid.payTitle ?? ""
            onClicked: view.model.payInvoice()
        }
        SectionFooter {
            text: Texts.get("unpaid_plan_note")
        }
        TabContentBottomPad {}
    }
}
