import QtQuick
import Nimbra.Design

// A borderless text button of the sheets' headers; pressed, it fades like the theme's text
// buttons.
ButtonBase {
    kind: ButtonStyle.Text
    semibold: true
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(Theme.size44, implicitContentHeight)
    padding: 0
    radius: Theme.radius6
    returnClicks: true
}
