import QtQuick
import Nimbra.Design

// One of our icons, tinted with `color` unless `template` is false (flags, logo).
Image {
    property string name
    property color color: Theme.text
    property bool template: true
    property real size: 18
    width: size
    height: size
    sourceSize: Qt.size(size, size)
    source: name.length === 0 ? "" : "image://icon/" + name + (template ? "?color=" + color : "")
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
