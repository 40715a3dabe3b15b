import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// One notice or account message: the unread dot, title, body, date and a chevron when it links.
RowBase {
    id: row

    property string title
    property string body
    property string dateText
    property bool read: false
    property bool link: false

    implicitHeight: content.implicitHeight + topPadding + bottomPadding
    leftPadding: Theme.space16
    rightPadding: Theme.space16
    topPadding: Theme.space13
    bottomPadding: Theme.space13

    Accessible.name: [title, body, dateText].filter(s => s.length > 0).join(", ")  // qmllint disable type

    contentItem: RowLayout {
        id: content
        spacing: Theme.space12

        Rectangle {
            objectName: "unreadDot"
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: Theme.space7
            width: Theme.size8
            height: Theme.size8
            radius: Theme.radius4
            color: row.read ? "transparent" : Theme.unreadDot
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: Theme.space3
            TextLabel {
                Layout.fillWidth: true
                text: row.title
                color: row.read ? Theme.secondary : Theme.text
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            TextLabel {
                Layout.fillWidth: true
                visible: row.body.length > 0
                text: row.body
                style: Theme.subheadline
                color: row.read ? Theme.dim : Theme.secondary
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            TextLabel {
                Layout.fillWidth: true
                visible: row.dateText.length > 0
                text: row.dateText
                style: Theme.footnote
                color: Theme.dim
                wrapMode: Text.Wrap
            }
        }
        RowChevron {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: Theme.space4
            visible: row.link
        }
    }
}
