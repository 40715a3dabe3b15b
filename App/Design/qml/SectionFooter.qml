import QtQuick
import Nimbra.Design

// The note below a group card.
TextLabel {
    width: parent ? parent.width : implicitWidth
    style: Theme.footnote
    color: Theme.dim
    wrapMode: Text.Wrap
    leftPadding: Theme.space16
    rightPadding: Theme.space16
    topPadding: Theme.space8
}
