import QtQuick
import Nimbra.Design

// The empty space that ends a tab's scrolling column.
Item {
    width: parent ? parent.width : 0
    implicitHeight: Theme.size16
    height: Theme.size16
}
