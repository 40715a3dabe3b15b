import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// One choice of the cancel screen: a way the plan ends (with its note) or a reason, checked when
// chosen.
RowBase {
    id: row

    property string title
    property string note
    property bool chosen: false

    implicitHeight: Math.max(note.length > 0 ? Theme.size56 : Theme.size44 + Theme.size4,
                             content.implicitHeight + topPadding + bottomPadding)
    leftPadding: Theme.space16
    rightPadding: Theme.space16
    topPadding: note.length > 0 ? Theme.space12 : Theme.space8
    bottomPadding: note.length > 0 ? Theme.space12 : Theme.space8

    Accessible.name: note.length > 0 ? title + ", " + note : title
    Accessible.checkable: true
    Accessible.checked: chosen

    contentItem: RowLayout {
        id: content
        spacing: Theme.space12

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.space2
            TextLabel {
                Layout.fillWidth: true
                text: row.title
                wrapMode: Text.Wrap
            }
            TextLabel {
                Layout.fillWidth: true
                visible: row.note.length > 0
                text: row.note
                style: Theme.footnote
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }
        Icon {
            objectName: "checkmark"
            visible: row.chosen
            name: "checkmark"
            color: Theme.tint
            size: Theme.icon16
        }
    }
}
