import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// The price card of the billing sheets: its lines (tinted ones in the accent colour), the credit
// taken from the balance, a divider and the total. Every text comes finished in `card`, some of
// it the server's own (an invoice's lines, a discount's name): drawn as plain text.
Rectangle {
    id: priceCard
    // {rows: [{label, value, tinted}], credit: {label, value}?, total, totalLabel}
    property var card: ({})

    implicitHeight: lines.implicitHeight + 2 * Theme.space16
    radius: Theme.radius14
    color: Theme.card

    component PriceLine: Item {
        id: line
        property string label
        property string value
        property bool tinted: false
        property bool strong: false
        Layout.fillWidth: true
        implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight)
        Accessible.role: Accessible.StaticText
        Accessible.name: label + ", " + value

        TextLabel {
            id: labelText
            anchors.left: parent.left
            anchors.right: valueText.left
            anchors.rightMargin: Theme.space8
            text: line.label
            textFormat: Text.PlainText
            style: line.strong ? Theme.body : Theme.subheadline
            semibold: line.strong
            color: line.strong ? Theme.text : line.tinted ? Theme.tint : Theme.secondary
            wrapMode: Text.Wrap
        }
        TextLabel {
            id: valueText
            anchors.right: parent.right
            text: line.value
            textFormat: Text.PlainText
            style: line.strong ? Theme.body : Theme.subheadline
            semibold: line.strong
            color: line.tinted ? Theme.tint : Theme.text
        }
    }

    ColumnLayout {
        id: lines
        x: Theme.space16
        y: Theme.space16
        width: parent.width - 2 * Theme.space16
        spacing: Theme.space8

        Repeater {
            model: priceCard.card.rows || []
            delegate: PriceLine {
                required property var modelData
                required property int index
                objectName: "priceRow" + index
                label: modelData.label
                value: modelData.value
                tinted: modelData.tinted
            }
        }
        PriceLine {
            objectName: "priceCredit"
            visible: !!priceCard.card.credit
            label: priceCard.card.credit ? priceCard.card.credit.label : ""
            value: priceCard.card.credit ? priceCard.card.credit.value : ""
            tinted: true
        }
        RowDivider {
            Layout.fillWidth: true
            Layout.topMargin: Theme.space4
            Layout.bottomMargin: Theme.space4
        }
        PriceLine {
            objectName: "priceTotal"
            label: priceCard.card.totalLabel || ""
            value: priceCard.card.total || ""
            strong: true
        }
    }
}
