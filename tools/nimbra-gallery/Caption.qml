import QtQuick
import Nimbra.Design

// The gallery's small grey notes.
TextLabel {
    style: Theme.footnote
    color: Theme.dim
}
