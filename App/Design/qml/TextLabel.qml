import QtQuick
import Nimbra.Design

// Text in the theme's typeface; `style` is one of the named text styles' sizes.
Text {
    property int style: Theme.body
    property bool semibold: false
    font.family: Theme.fontFamily
    font.pixelSize: style
    font.weight: semibold ? Font.DemiBold : Font.Normal
    color: Theme.text
}
