import QtQuick
import Nimbra.Design

// The note below a group card.
TextLabel {
    width: parent ? parent.width : implicitWidth
    style: Theme.footnote
    color: Theme.dim
    wrapMode: Text.Wrap
    leftPadding: 16
    rightPadding: 16
    topPadding: 8
}
