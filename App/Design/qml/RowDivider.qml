import QtQuick
import Nimbra.Design

// The hairline between rows of a group card; screens indent it with `indent`. It takes a whole
// point of the column and draws one device pixel at its top, on a whole device pixel of the
// window wherever scrolling or an animation puts it.
Hairline {
    width: parent ? parent.width : 0
    implicitHeight: 1
    height: 1
    color: Theme.border
}
