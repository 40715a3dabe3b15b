import QtQuick
import Nimbra.Design

// A small capsule button on the neutral fill, hugging its label.
ButtonBase {
    kind: ButtonStyle.Capsule
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Theme.size44
    leftPadding: Theme.space16
    rightPadding: Theme.space16
    labelStyle: Theme.subheadline
    semibold: true
    radius: height / 2
}
