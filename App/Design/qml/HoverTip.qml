import QtQuick
import QtQuick.Templates as T
import Nimbra.Design

// The one tooltip of the application: a rounded card below its control, centred on it and kept
// inside the window. Declared inside the control it names:
// `HoverTip { text: ...; shown: control.hovered }`.
T.ToolTip {
    id: tip

    property bool shown: false

    visible: shown && text !== ""
    delay: Theme.duration600
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height + Theme.space4 : 0
    // How close it may come to the window's edges: it moves inwards rather than leave it.
    margins: Theme.space6
    padding: Theme.space6
    leftPadding: Theme.space8
    rightPadding: Theme.space8
    closePolicy: T.Popup.NoAutoClose
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: TextLabel {
        text: tip.text
        style: Theme.footnote
        color: Theme.text
    }
    background: Rectangle {
        objectName: "hoverTipCard"
        radius: Theme.radius6
        color: Theme.card
        border.width: 1
        border.color: Theme.border
        antialiasing: true
    }
}
