import QtQuick
import Nimbra.Design

// Text in the theme's typeface; `style` is one of the named text styles' sizes. Plain unless a
// text sets its format: most texts come from outside (server texts, names, language packs), and
// markup in one must neither fetch a picture nor change the look. Markup the application builds
// itself sets its format and escapes every part it puts in.
Text {
    textFormat: Text.PlainText
    property int style: Theme.body
    property bool semibold: false
    font.family: Theme.fontFamily
    font.pixelSize: style
    font.weight: semibold ? Font.DemiBold : Font.Normal
    color: Theme.text
}
