import QtQuick
import Nimbra.Design

// A status word on a tinted capsule. Set `text` and `color`, or one of `serviceStatus` /
// `invoiceStatus` to take both from the backend's status word.
Item {
    id: badge
    property string text
    property color color: Theme.secondary
    property string serviceStatus
    property string invoiceStatus

    readonly property var fromStatus: serviceStatus.length > 0 ? Rules.serviceBadge(serviceStatus)
                                    : invoiceStatus.length > 0 ? Rules.invoiceBadge(invoiceStatus)
                                    : null
    readonly property string shownText: fromStatus ? (fromStatus.textKey !== "" ? Texts.get(fromStatus.textKey) : fromStatus.verbatim) : text
    readonly property color shownColor: fromStatus ? fromStatus.color : color

    implicitWidth: label.implicitWidth + 22
    implicitHeight: label.implicitHeight + 10

    Accessible.role: Accessible.StaticText
    Accessible.name: shownText

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.withOpacity(badge.shownColor, 0.12)
    }
    TextLabel {
        id: label
        anchors.centerIn: parent
        text: badge.shownText
        style: Theme.footnote
        semibold: true
        color: badge.shownColor
        Accessible.ignored: true
    }
}
