import QtQuick
import Nimbra.Design

// The disclosure mark at the end of a row that opens something.
Icon {
    name: "chevron.right"
    size: Theme.footnote
    color: Theme.dim
    Accessible.ignored: true
}
