import QtQuick
import Nimbra.Design

// The upper-cased caption above a group card.
TextLabel {
    width: parent ? parent.width : implicitWidth
    font.capitalization: Font.AllUppercase
    style: Theme.footnote
    color: Theme.secondary
    wrapMode: Text.Wrap
    leftPadding: 16
    rightPadding: 16
    bottomPadding: 8
    Accessible.role: Accessible.Heading
}
