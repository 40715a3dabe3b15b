import QtQuick
import Nimbra.Design
import Nimbra.UI

// A former price, struck through, with its discount badge when the percentage is known.
Row {
    id: row
    objectName: "wasPriceRow"
    // The former price, already written as money.
    property string full
    // The discount in percent; null or undefined when unknown.
    property var percent: null
    readonly property string badgeText: { Texts.language; return CatalogRules.discountBadge(row.percent) }

    spacing: Theme.space6

    TextLabel {
        anchors.verticalCenter: parent.verticalCenter
        text: row.full
        style: Theme.subheadline
        font.family: "monospace"
        font.strikeout: true
        color: Theme.secondary
    }
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        visible: row.badgeText !== ""
        width: badge.implicitWidth + 2 * Theme.space6
        height: Theme.size16
        radius: height / 2
        color: Theme.withOpacity(Theme.tint, 0.14)
        TextLabel {
            id: badge
            anchors.centerIn: parent
            text: row.badgeText
            style: Theme.caption
            font.weight: Font.Black
            color: Theme.tint
        }
    }
}
