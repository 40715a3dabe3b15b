import QtQuick
import Nimbra.Design

// The outline a button shows while it has keyboard focus (never for a mouse press).
Rectangle {
    objectName: "focusRing"
    property Item control
    anchors.fill: parent
    anchors.margins: -Theme.focusRingGap
    radius: parent.radius + Theme.focusRingGap  // qmllint disable type
    color: "transparent"
    border.width: Theme.size2
    border.color: Theme.withOpacity(Theme.text, 0.6)
    visible: control !== null && control.visualFocus  // qmllint disable type
}
