import QtQuick
import Nimbra.Design

// One of our icons, tinted with `color` unless `template` is false (flags, logo).
Image {
    id: icon

    property string name
    property color color: Theme.text
    property bool template: true
    property real size: Theme.icon18

    // The colour as hex digits after "#" (#aarrggbb when translucent): a "#" in the URL would
    // start a fragment.
    readonly property string colorHex: String(icon.color).substring(1)
    readonly property real pixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1

    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(width * pixelRatio), Math.ceil(height * pixelRatio))  // qmllint disable type
    source: name.length === 0 ? "" : "image://icon/" + name + (template ? "?color=" + colorHex : "")
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
