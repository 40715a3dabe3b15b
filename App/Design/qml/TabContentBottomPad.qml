import QtQuick

// The empty space that ends a tab's scrolling column.
Item {
    width: parent ? parent.width : 0
    implicitHeight: 16
    height: 16
}
