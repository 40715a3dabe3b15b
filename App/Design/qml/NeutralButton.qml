import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// Secondary and destructive buttons, the whole width they are given. Pressing swaps the fill for
// cardPressed whatever `fill` is; nothing darkens.
ButtonBase {
    id: control
    property bool destructive: false
    property alias fill: control.restFill

    kind: ButtonStyle.Neutral
    implicitWidth: Math.max(implicitContentWidth + leftPadding + rightPadding, Theme.size120)
    implicitHeight: Theme.size50
    Layout.fillWidth: true
    leftPadding: Theme.space16
    rightPadding: Theme.space16
    semibold: destructive
    color: destructive ? Theme.error : Theme.text
}
