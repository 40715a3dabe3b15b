import QtQuick
import Nimbra.Design

// A borderless text button that hugs its label; pressed, it fades to 55 %.
ButtonBase {
    kind: ButtonStyle.Text
    color: Theme.tint
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(Theme.size44, implicitContentHeight)
    padding: 0
    radius: Theme.radius6
}
