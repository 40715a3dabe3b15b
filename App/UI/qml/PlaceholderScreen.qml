import QtQuick
import Nimbra.Design

// A screen whose issue is still to come: the empty state with its title and a note, centred in
// the room below the toolbar (and below the header, when a pushed screen gives its way back).
Item {
    id: screen

    property string titleKey
    property string icon
    property real topInset: 0
    // Above the title: the pushed screens' back button.
    default property alias header: top.data

    Item {
        id: top
        x: 28
        y: screen.topInset + 8
        width: screen.width - 56
        height: childrenRect.height
    }

    EmptyState {
        objectName: "placeholderState"
        readonly property real roomTop: top.height > 0 ? top.y + top.height : screen.topInset
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(screen.width - 56, Theme.size420)
        y: Math.max(roomTop, roomTop + (screen.height - roomTop - blockHeight) / 2) - blockTop
        icon: screen.icon
        title: Texts.get(screen.titleKey)
        text: Texts.get("screen_coming_later")
    }
}
