import QtQuick
import Nimbra.Design

// A screen whose issue is still to come: its title and a note, below the toolbar.
Item {
    id: screen

    property string titleKey
    property real topInset: 0
    // Above the title: the pushed screens' back button.
    default property alias header: top.data

    Column {
        x: 28
        y: screen.topInset + 8
        width: screen.width - 56
        spacing: Theme.space10
        Item {
            id: top
            width: parent.width
            height: childrenRect.height
        }
        TextLabel {
            objectName: "screenTitle"
            width: parent.width
            text: Texts.get(screen.titleKey)
            style: Theme.largeTitle
            font.weight: Font.Bold
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }
        TextLabel {
            objectName: "placeholderNote"
            width: parent.width
            text: Texts.get("screen_coming_later")
            style: Theme.subheadline
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }
}
