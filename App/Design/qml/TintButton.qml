import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// A filled button in the accent colour, the whole width it is given.
ButtonBase {
    kind: ButtonStyle.Tint
    implicitWidth: Math.max(implicitContentWidth + leftPadding + rightPadding, Theme.size120)
    implicitHeight: Theme.size50
    Layout.fillWidth: true
    leftPadding: Theme.space16
    rightPadding: Theme.space16
    semibold: true
}
