import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// The primary call to action on the brand gradient. `compact` is the small capsule that hugs its
// label; otherwise the button takes the whole width it is given.
ButtonBase {
    id: control
    property bool compact: false

    kind: ButtonStyle.Accent
    implicitWidth: compact ? implicitContentWidth + leftPadding + rightPadding
                           : Math.max(implicitContentWidth + leftPadding + rightPadding, Theme.size120)
    implicitHeight: compact ? Theme.size44 : Theme.size50
    Layout.fillWidth: !compact
    leftPadding: Theme.space16
    rightPadding: Theme.space16
    labelStyle: compact ? Theme.subheadline : Theme.body
    semibold: true
    radius: compact ? height / 2 : Theme.radius14
}
