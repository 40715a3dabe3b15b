import QtQuick
import Nimbra.Design

// Every component in every state.
Window {
    id: window
    width: 1280
    height: 960
    visible: true
    color: Theme.bg
    title: "Nimbra design gallery"

    TextLabel {
        x: 24
        y: 24
        text: "Nimbra design gallery"
        style: Theme.title2
        semibold: true
    }
}
