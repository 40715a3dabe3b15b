import QtQuick
import Nimbra.Design

// The toast over the whole window: a pill at the top, dot and outline in the colour of the toast's
// kind (`Rules.toastColor`). The shell binds `shown`, `toastColor` and `toastText` to the
// application state's toast and clears it on `dismiss`. Without a toast nothing here takes
// clicks, so the window beneath stays usable.
Item {
    id: overlay
    property bool shown: false
    property color toastColor: Rules.toastColor(Rules.Info)
    property string toastText
    signal dismiss

    // The pill keeps its last toast while it leaves.
    property color _color: toastColor
    property string _text
    function _take() {
        if (shown) {
            _color = toastColor;
            _text = toastText;
        }
    }
    onShownChanged: _take()
    onToastColorChanged: _take()
    onToastTextChanged: _take()
    Component.onCompleted: _take()

    readonly property color kindColor: _color

    Item {
        id: pillBox
        objectName: "toastPill"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(row.implicitWidth + 36, overlay.width - 32)
        height: row.implicitHeight + 24
        // Enters from above the top edge with a fade; a critically damped spring of 0.3 s.
        y: overlay.shown ? 8 : -height - 24
        opacity: overlay.shown ? 1 : 0
        visible: opacity > 0
        enabled: overlay.shown

        // A hidden window shows no motion: there the pill jumps.
        Behavior on y {
            enabled: overlay.OnScreen.shown
            NumberAnimation {
                duration: Theme.duration300
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.2, 0.1, 0.2, 0.95, 1, 1]
            }
        }
        Behavior on opacity {
            enabled: overlay.OnScreen.shown
            NumberAnimation {
                duration: Theme.duration300
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.2, 0.1, 0.2, 0.95, 1, 1]
            }
        }
        // Nor does the first layout, which takes the pill from no width to its text's.
        Behavior on width {
            enabled: overlay.OnScreen.shown && pillBox.width > 0
            NumberAnimation {
                duration: Theme.duration300
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.2, 0.1, 0.2, 0.95, 1, 1]
            }
        }

        Accessible.role: Accessible.AlertMessage
        Accessible.name: overlay._text
        Accessible.ignored: !visible

        SoftShadow {
            anchors.fill: parent
            cornerRadius: height / 2
            blur: 15
            strength: 0.65
            offsetY: 7
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Theme.card
            border.width: 1
            border.color: overlay.kindColor
        }
        Row {
            id: row
            x: 18
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.space9
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: Theme.size8
                height: Theme.size8
                radius: Theme.radius4
                color: overlay.kindColor
            }
            TextLabel {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                // Long texts wrap onto a second line within the window, then elide.
                width: Math.min(implicitWidth, overlay.width - 32 - 36 - 17)
                text: overlay._text
                style: Theme.subheadline
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }

        // An upward drag of at least 10 px that starts on the pill dismisses it; downward or
        // sideways drags do nothing.
        MouseArea {
            anchors.fill: parent
            preventStealing: true
            property point start
            property bool dragged: false
            onPressed: mouse => {
                start = mapToItem(overlay, mouse.x, mouse.y);
                dragged = false;
            }
            onPositionChanged: mouse => {
                const p = mapToItem(overlay, mouse.x, mouse.y);
                if (Math.hypot(p.x - start.x, p.y - start.y) >= 10)
                    dragged = true;
            }
            onReleased: mouse => {
                const p = mapToItem(overlay, mouse.x, mouse.y);
                if (dragged && p.y - start.y < 0)
                    overlay.dismiss();
            }
        }
    }
}
