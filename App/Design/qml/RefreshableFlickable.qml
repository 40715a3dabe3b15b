import QtQuick
import QtQuick.Templates as T
import Nimbra.Design

// A Flickable with pull-to-refresh: pulled down past `threshold` at the top and let go, it sets
// `refreshing`, emits `refresh` and calls `action` (a JS function, optional), and shows a spinner
// until the caller sets `refreshing` back to false. With `scrollBar` set, a scroll bar stays in
// sight at the right edge whenever the content is taller than the view.
//
// The refresh must outlive this view: the caller starts its work as a detached C++ task (not owned
// by the view nor cancelled with it) and only reports the end here, so leaving the screen mid-way
// never cuts the work short.
Flickable {
    id: flick
    property bool refreshing: false
    property real threshold: 64
    property var action: null
    property bool scrollBar: false
    signal refresh

    readonly property real pull: Math.max(0, -contentY - topMargin)
    readonly property real spinnerArea: 44

    boundsBehavior: Flickable.DragOverBounds
    topMargin: refreshing ? spinnerArea : 0
    Behavior on topMargin {
        enabled: flick.OnScreen.shown
        NumberAnimation {
            duration: Theme.duration200
            easing.type: Theme.easeOut
        }
    }

    // Shown the whole time the content overflows, not only while it moves: a short window must
    // say there is more below.
    T.ScrollBar.vertical: T.ScrollBar {
        id: bar
        objectName: "scrollBar"
        visible: flick.scrollBar && flick.contentHeight > flick.height
        policy: T.ScrollBar.AlwaysOn
        minimumSize: 0.1
        padding: Theme.space2
        implicitWidth: Theme.size8 + (hovered || pressed ? Theme.size4 : 0)
        implicitHeight: Theme.size120
        Accessible.ignored: true
        contentItem: Rectangle {
            implicitWidth: Theme.size4
            radius: width / 2
            color: Theme.withOpacity(Theme.text, bar.pressed ? 0.5 : bar.hovered ? 0.4 : 0.28)
        }
    }

    onDraggingChanged: {
        if (dragging || refreshing || pull < threshold)
            return;
        refreshing = true;
        refresh();
        if (typeof action === "function")
            action();  // qmllint disable type
    }

    NeutralSpinner {
        objectName: "refreshSpinner"
        size: Theme.icon20
        x: (flick.width - width) / 2
        // In content coordinates: the view's top edge is at contentY.
        y: flick.contentY + (flick.refreshing ? (flick.spinnerArea - height) / 2
                            : Math.min(flick.pull, flick.threshold) / 2 - height / 2)
        visible: flick.refreshing || flick.pull > 4
        opacity: flick.refreshing ? 1 : Math.min(1, flick.pull / flick.threshold)
    }
}
