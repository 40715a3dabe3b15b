import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// The header row of the home screen's sheets: the title, then any extra buttons, then Done.
Item {
    id: header

    property string title
    // The title's object name, by which tests and tools find it.
    property string titleName: "sheetTitle"
    property int topPadding: Theme.space14
    property int bottomPadding: Theme.space10
    property alias spacing: row.spacing
    // Buttons placed between the title and Done.
    default property alias actions: extras.data
    readonly property Item doneButton: done
    signal doneClicked

    width: parent ? parent.width : implicitWidth
    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + topPadding + bottomPadding

    RowLayout {
        id: row
        x: 16
        y: header.topPadding
        width: header.width - 32
        spacing: Theme.space8

        TextLabel {
            objectName: header.titleName
            Layout.fillWidth: true
            text: header.title
            semibold: true
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Row {
            id: extras
            spacing: row.spacing
            visible: implicitWidth > 0
        }
        SheetButton {
            id: done
            objectName: "sheetDone"
            text: Texts.get("btn_done")
            onClicked: header.doneClicked()
        }
    }
}
