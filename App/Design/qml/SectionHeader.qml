import QtQuick
import Nimbra.Design

// The upper-cased caption above a group card.
TextLabel {
    width: parent ? parent.width : implicitWidth
    font.capitalization: Font.AllUppercase
    style: Theme.footnote
    color: Theme.secondary
    wrapMode: Text.Wrap
    leftPadding: Theme.space16
    rightPadding: Theme.space16
    bottomPadding: Theme.space8
    Accessible.role: Accessible.Heading
}
