import QtQuick
import QtQuick.Controls.Basic as Controls
import Nimbra.Design
import Nimbra.UI

// The account section's cancellation of the active plan: its summary, when it ends, why, a
// comment, and the destructive confirmation before the one request. Everything shown is the
// model's; this only draws it.
Item {
    id: screen
    objectName: "CancelScreen"

    required property var home
    required property var navigation
    property real topInset: 0
    readonly property var model: home.makeCancelScreen(screen)

    RefreshableFlickable {
        id: flick
        objectName: "cancelScroll"
        anchors.fill: parent
        anchors.topMargin: screen.topInset
        boundsBehavior: Flickable.StopAtBounds
        scrollBar: true
        clip: true
        contentWidth: width
        contentHeight: column.height

        // Keyboard focus on a control out of view brings it into view.
        Connections {
            target: flick.Window.window
            function onActiveFocusItemChanged() {
                flick.reveal(flick.Window.window.activeFocusItem);
            }
        }
        function reveal(item) {
            if (!item || contentHeight <= height)
                return;
            let inColumn = false;
            for (let up = item.parent; up; up = up.parent) {
                if (up === column) {
                    inColumn = true;
                    break;
                }
            }
            if (!inColumn)
                return;
            const box = item.mapToItem(column, 0, 0, item.width, item.height);
            const margin = Theme.space12;
            let top = contentY;
            if (box.y - margin < top)
                top = box.y - margin;
            else if (box.y + box.height + margin > top + height)
                top = box.y + box.height + margin - height;
            contentY = Math.max(0, Math.min(top, contentHeight - height));
        }

        Column {
            id: column
            width: Math.min(flick.width - 2 * Theme.space16, Theme.size560)
            x: (flick.width - width) / 2
            topPadding: Theme.space8

            TextButton {
                objectName: "backButton"
                text: "‹ " + Texts.get("btn_back")
                onClicked: screen.navigation.pop()
            }
            TextLabel {
                width: parent.width
                text: Texts.get("cancel_title")
                style: Theme.title2
                semibold: true
                wrapMode: Text.Wrap
                bottomPadding: Theme.space12
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            GroupCard {
                objectName: "cancelSummary"
                Column {
                    padding: Theme.space16
                    spacing: Theme.space2
                    TextLabel {
                        objectName: "cancelSummaryTitle"
                        width: parent.width - 2 * Theme.space16
                        text: screen.model.summaryTitle
                        // The plan's name is the server's.
                        textFormat: Text.PlainText
                        semibold: true
                        wrapMode: Text.Wrap
                    }
                    TextLabel {
                        width: parent.width - 2 * Theme.space16
                        text: screen.model.summaryUntil
                        style: Theme.subheadline
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }
                }
            }

            Item {
                width: 1
                height: Theme.space22
            }
            SectionHeader {
                text: Texts.get("cancel_when_section")
            }
            GroupCard {
                objectName: "cancelWhenCard"
                CancelChoiceRow {
                    objectName: "cancelWhen_end_of_period"
                    visible: screen.model.showsPeriod
                    title: Texts.get("cancel_when_period")
                    note: screen.model.periodNote
                    chosen: screen.model.when === "end_of_period"
                    onClicked: screen.model.chooseWhen("end_of_period")
                }
                RowDivider {
                    visible: screen.model.showsDivider
                    indent: 16
                }
                CancelChoiceRow {
                    objectName: "cancelWhen_immediate"
                    visible: screen.model.showsNow
                    title: Texts.get("cancel_when_now")
                    note: Texts.get("cancel_when_now_note")
                    chosen: screen.model.when === "immediate"
                    onClicked: screen.model.chooseWhen("immediate")
                }
            }

            Item {
                width: 1
                height: Theme.space22
            }
            SectionHeader {
                text: Texts.get("cancel_reason_section")
            }
            GroupCard {
                objectName: "cancelReasons"
                Repeater {
                    model: screen.model.reasons
                    delegate: Column {
                        id: reasonEntry
                        required property var modelData
                        required property int index
                        RowDivider {
                            visible: reasonEntry.index > 0
                            indent: 16
                        }
                        CancelChoiceRow {
                            objectName: "cancelReason_" + reasonEntry.modelData.key
                            width: reasonEntry.width
                            title: reasonEntry.modelData.text
                            chosen: reasonEntry.modelData.chosen
                            onClicked: screen.model.chooseReason(reasonEntry.modelData.key)
                        }
                    }
                }
            }

            Item {
                width: 1
                height: Theme.space10
            }
            Controls.TextArea {
                id: comment
                objectName: "cancelComment"
                width: parent.width
                padding: Theme.space16
                wrapMode: TextEdit.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                color: Theme.text
                placeholderText: Texts.get("cancel_comment_placeholder")
                placeholderTextColor: Theme.dim
                selectByMouse: true
                text: screen.model.comment
                onTextChanged: if (text !== screen.model.comment) screen.model.comment = text
                clip: true
                // Three lines high at least, six at most.
                height: Math.max(3, Math.min(6, lineCount)) * commentFont.lineSpacing + topPadding
                        + bottomPadding
                FontMetrics {
                    id: commentFont
                    font: comment.font
                }
                Accessible.name: Texts.get("cancel_comment_placeholder")
                // Tab moves on, as in every other field, rather than typing a tab: a keyboard
                // must reach the buttons below.
                Keys.onTabPressed: {
                    const next = nextItemInFocusChain(true);
                    if (next)
                        next.forceActiveFocus(Qt.TabFocusReason);
                }
                Keys.onBacktabPressed: {
                    const previous = nextItemInFocusChain(false);
                    if (previous)
                        previous.forceActiveFocus(Qt.BacktabFocusReason);
                }
                background: Rectangle {
                    radius: Theme.radius14
                    color: Theme.card
                    border.width: 1
                    border.color: Theme.border
                }
            }
            SectionFooter {
                topPadding: Theme.space2
                text: Texts.get("cancel_note")
            }

            Item {
                width: 1
                height: Theme.space22
            }
            NeutralButton {
                objectName: "cancelPlanButton"
                width: parent.width
                destructive: true
                fill: Theme.card
                text: Texts.get("plan_cancel")
                enabled: screen.model.cancelEnabled
                onClicked: screen.model.askToCancel()
            }
            Item {
                width: 1
                height: Theme.space6
            }
            TextButton {
                objectName: "cancelKeepButton"
                anchors.horizontalCenter: parent.horizontalCenter
                color: Theme.light
                text: Texts.get("cancel_keep")
                onClicked: screen.model.keep()
            }
            TabContentBottomPad {}
        }
    }

    // Asked before anything is sent; "keep" is the default (Return), and closing the alert any
    // other way means it too.
    ModalSheet {
        id: alert
        objectName: "cancelConfirmAlert"
        shown: screen.model.confirmShown
        onClosed: screen.model.closeConfirm()
        fill: Theme.bg
        closeOnScrim: false
        padding: Theme.space24
        accessibleName: Texts.get("cancel_confirm_title")

        content: Column {
            spacing: Theme.space12
            Accessible.role: Accessible.Dialog
            Accessible.name: alertTitle.text
            Accessible.description: alertMessage.text

            TextLabel {
                id: alertTitle
                width: parent.width
                text: Texts.get("cancel_confirm_title")
                textFormat: Text.PlainText
                style: Theme.headline
                semibold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.Heading
            }
            TextLabel {
                id: alertMessage
                objectName: "cancelConfirmMessage"
                width: parent.width
                text: screen.model.confirmMessage
                textFormat: Text.PlainText
                color: Theme.secondary
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Item {
                width: 1
                height: Theme.size4
            }
            NeutralButton {
                objectName: "cancelConfirmYes"
                width: parent.width
                destructive: true
                // Only Space or a click cancels; Return keeps the plan.
                returnClicks: false
                text: Texts.get("cancel_confirm_yes")
                onClicked: screen.model.confirmCancel()
            }
            NeutralButton {
                objectName: "cancelConfirmNo"
                focus: true
                width: parent.width
                text: Texts.get("cancel_confirm_no")
                onClicked: screen.model.closeConfirm()
            }
        }
    }
}
