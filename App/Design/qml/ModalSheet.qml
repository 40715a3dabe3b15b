import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Nimbra.Design

// The one modal sheet: a scrim over the window and a card centred on it. It shows while `shown`
// is true; its content is made for each showing and destroyed when it hides, so nothing of one
// showing outlives it. Escape closes it, and a click on the scrim too unless `closeOnScrim` is
// off; whoever owns `shown` hears `closed` and follows. It opens with the content's
// `initialFocusItem()` focused (its selected row), else the control the content focused, else
// its first control, and hands the focus back to whatever had it when it closes (to the window's
// first control when that has gone).
Popup {
    id: sheet

    property bool shown: false
    // What the card shows; made when the sheet opens.
    property Component content: null
    // The card's size at most; the window's edges keep `Theme.sheetInset` free. A height of 0
    // lets the content decide.
    property real preferredWidth: Theme.size380
    property real preferredHeight: 0
    property color fill: Theme.card
    property bool closeOnScrim: true
    property string accessibleName
    // The content made for this showing; null while hidden.
    readonly property Item loadedContent: pageLoader.item  // qmllint disable type
    // What had the focus before the sheet opened, and whether it showed its ring (opened from
    // the keyboard): the focus goes back the same way.
    property Item opener: null
    property bool openedByKeyboard: false

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(preferredWidth, parent ? parent.width - 2 * Theme.sheetInset : preferredWidth)
    height: preferredHeight > 0
            ? Math.min(preferredHeight, parent ? parent.height - 2 * Theme.sheetInset : preferredHeight)
            : implicitHeight
    modal: true
    focus: true
    padding: 0
    closePolicy: closeOnScrim ? Popup.CloseOnEscape | Popup.CloseOnPressOutside : Popup.CloseOnEscape
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onAboutToShow: {
        opener = parent ? parent.Window.activeFocusItem : null;
        openedByKeyboard = !!opener && opener.visualFocus === true;  // qmllint disable type
    }
    onOpened: focusFirst()
    onClosed: {
        const back = opener;
        opener = null;
        if (back && back.visible && back.enabled) {
            focusOn(back);
            return;
        }
        // The opener went away meanwhile (a banner that left, a row the refresh took): the focus
        // goes to the window's first control, where Tab would start, rather than nowhere.
        const content = parent ? parent.Window.contentItem : null;
        if (!content)
            return;
        const first = content.nextItemInFocusChain(true);
        if (first && first !== content && first.visible && first.enabled)
            focusOn(first);
        else
            content.forceActiveFocus();
    }

    // The popup may have handed the focus on already, for another reason: the ring follows the
    // reason, so it is given again.
    function focusOn(item) {
        const reason = openedByKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason;
        item.forceActiveFocus(reason);
        if (item.focusReason !== undefined && item.focusReason !== reason)
            item.focusReason = reason;
    }

    function holds(item) {
        for (let i = item; i; i = i.parent) {
            if (i === pageLoader)
                return true;
        }
        return false;
    }

    function focusFirst() {
        const page = pageLoader.item;
        if (!page)
            return;
        let target = typeof page.initialFocusItem === "function" ? page.initialFocusItem() : null;  // qmllint disable type
        // A control the content focused itself (its safe answer) keeps the focus.
        const current = parent ? parent.Window.activeFocusItem : null;
        if (!target && current && current !== page && current !== pageLoader && holds(current))
            target = current;
        if (!target)
            target = page.nextItemInFocusChain(true);
        if (target && holds(target))
            focusOn(target);
    }

    T.Overlay.modal: Rectangle {
        color: Theme.scrim
    }
    background: Rectangle {
        radius: Theme.radius14
        color: sheet.fill
        border.color: Theme.border
    }

    contentItem: Loader {
        id: pageLoader
        active: sheet.visible && sheet.content !== null
        focus: true
        sourceComponent: sheet.content
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.accessibleName
    }
}
