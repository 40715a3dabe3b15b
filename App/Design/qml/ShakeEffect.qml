import QtQuick
import Nimbra.Design

// A refused tap's shake, as a transform: animate `shakes` from 0 to 2 (linear, 0.5 s) for four
// swings that end at rest.
Translate {
    property real shakes: 0
    x: Effects.shakeOffset(shakes)
}
