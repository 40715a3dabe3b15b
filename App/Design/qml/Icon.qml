import QtQuick
import Nimbra.Design

// One of our icons, tinted with `color` unless `template` is false (flags, logo).
// `size` alone sizes it, also in a layout: the image's own size, in device pixels, never feeds
// back into the item, or a layout at a fractional scale would grow it on every pass.
Item {
    id: icon

    property string name
    property color color: Theme.text
    property bool template: true
    property real size: Theme.icon18

    // The colour as hex digits after "#" (#aarrggbb when translucent): a "#" in the URL would
    // start a fragment.
    readonly property string colorHex: String(icon.color).substring(1)

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        // In points: Qt asks the provider for as many device pixels as the screen has.
        sourceSize: Qt.size(Math.ceil(icon.width), Math.ceil(icon.height))  // qmllint disable type
        source: icon.name.length === 0 ? "" : "image://icon/" + icon.name + (icon.template ? "?color=" + icon.colorHex : "")
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
