import QtQuick
import Nimbra.Design

// A product's badge on a capsule: the brand gradient for accent badges, a neutral fill for the
// others.
Rectangle {
    id: badge
    property string text
    property bool accent: false

    implicitWidth: label.implicitWidth + 2 * Theme.space10
    implicitHeight: label.implicitHeight + 2 * Theme.space3
    radius: height / 2
    color: Theme.neutralAlt
    gradient: accent ? brand : null
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Gradient {
        id: brand
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Theme.gradientStart }
        GradientStop { position: 1; color: Theme.gradientEnd }
    }
    TextLabel {
        id: label
        anchors.centerIn: parent
        text: badge.text
        style: Theme.subheadline
        semibold: true
        color: badge.accent ? Theme.bg : Theme.text
        Accessible.ignored: true
    }
}
