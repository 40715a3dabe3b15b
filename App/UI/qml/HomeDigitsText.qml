import QtQuick
import Nimbra.Design

// A line whose digits each take the width of the widest one, so a number that changes (the
// ticking connected time, an address) keeps its width. Character by character: the typeface's
// digits differ in width and its tabular figures are out of reach here.
Row {
    id: line

    property string text
    property int style: Theme.subheadline
    property color color: Theme.text

    Accessible.role: Accessible.StaticText
    Accessible.ignored: !visible

    FontMetrics {
        id: metrics
        font.family: Theme.fontFamily
        font.pixelSize: line.style
    }
    readonly property real digitWidth: {
        let widest = 0;
        for (let d = 0; d <= 9; ++d)
            widest = Math.max(widest, metrics.advanceWidth(String(d)));
        return Math.ceil(widest);
    }

    Repeater {
        model: line.text.length

        TextLabel {
            required property int index
            readonly property string character: line.text.charAt(index)
            readonly property bool digit: character >= "0" && character <= "9"
            width: digit ? line.digitWidth : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            text: character
            textFormat: Text.PlainText
            style: line.style
            color: line.color
            Accessible.ignored: true
        }
    }
}
