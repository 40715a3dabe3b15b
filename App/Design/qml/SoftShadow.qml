import QtQuick

// A soft drop shadow under a rounded shape, drawn as a few translucent rounded rectangles growing
// outwards (no blur effect needed): `blur` is how far it spreads, `strength` the black's opacity
// where the layers all overlap. Place it as a sibling under the shape, filling the shape.
Item {
    id: shadow
    property real cornerRadius: 0
    property real blur: 12
    property real strength: 0.5
    property real offsetY: 0
    readonly property int layers: 6
    readonly property real layerAlpha: 1 - Math.pow(1 - strength, 1 / layers)

    Accessible.ignored: true

    Repeater {
        model: shadow.layers
        delegate: Rectangle {
            required property int index
            readonly property real spread: shadow.blur * (index / (shadow.layers - 1) * 1.5 - 0.5)
            x: -spread
            y: shadow.offsetY - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: Math.max(0, Math.min(shadow.cornerRadius + spread, height / 2, width / 2))
            color: Qt.rgba(0, 0, 0, shadow.layerAlpha)
        }
    }
}
