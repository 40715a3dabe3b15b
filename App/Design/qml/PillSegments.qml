import QtQuick
import Nimbra.Design

// A segmented picker on a capsule. A tap makes its option the selection and reports it through
// `selected`; a selection that matches no option leaves every segment unselected.
Rectangle {
    id: pill
    property var options: []
    property string selection
    signal selected(string option)

    width: parent ? parent.width : implicitWidth
    implicitWidth: segments.implicitWidth + 6
    implicitHeight: segments.implicitHeight + 6
    radius: height / 2
    color: Theme.card

    Row {
        id: segments
        x: 3
        y: 3
        spacing: Theme.space2
        readonly property real share: pill.options.length > 0
            ? (pill.width - 6 - spacing * (pill.options.length - 1)) / pill.options.length : 0

        Repeater {
            model: pill.options
            delegate: ButtonBase {
                id: segment
                required property string modelData
                readonly property bool current: modelData === pill.selection

                kind: ButtonStyle.Row
                restFill: current ? Theme.segmentActive : "transparent"
                radius: height / 2
                width: segments.share
                implicitWidth: label.implicitWidth + 24
                implicitHeight: label.implicitHeight + 16
                text: modelData
                checkable: false
                checked: current
                Accessible.role: Accessible.RadioButton
                Accessible.checkable: true
                Accessible.checked: current
                onClicked: {
                    pill.selection = modelData;
                    pill.selected(modelData);
                }

                background: Rectangle {
                    radius: segment.radius
                    // Fading to none keeps the active colour's hue.
                    color: segment.look.fill.a > 0 ? segment.look.fill : Theme.withOpacity(Theme.segmentActive, 0)
                    Behavior on color {
                        enabled: pill.OnScreen.shown
                        ColorAnimation {
                            duration: Theme.duration150
                            easing.type: Theme.easeOut
                        }
                    }
                    FocusRing {
                        control: segment
                    }
                }
                contentItem: TextLabel {
                    id: label
                    text: segment.modelData
                    style: Theme.subheadline
                    semibold: segment.current
                    color: segment.current ? Theme.text : Theme.secondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    Behavior on color {
                        enabled: pill.OnScreen.shown
                        ColorAnimation {
                            duration: Theme.duration150
                            easing.type: Theme.easeOut
                        }
                    }
                }
                padding: 0
                topPadding: Theme.space8
                bottomPadding: Theme.space8
            }
        }
    }
}
