import QtQuick
import Nimbra.Design
import Nimbra.UI

// The account's invoices: what each was for, its amount, date and state, and the pay button of
// one still pending; placeholder rows while the first load runs with nothing held yet. Shown as
// a section and as a pushed screen alike. Everything shown is the model's; this only draws it.
Item {
    id: screen
    objectName: "HistoryScreen"

    property var appState
    property var home
    property var navigation
    property real topInset: 0
    readonly property var model: home.makeHistoryScreen(screen)
    // The way back shows only over a section.
    readonly property bool pushed: !!navigation && navigation.path.length > 0

    Component.onCompleted: model.appear()

    RefreshableFlickable {
        id: flick
        objectName: "historyScroll"
        anchors.fill: parent
        anchors.topMargin: screen.topInset
        scrollBar: true
        clip: true
        contentWidth: width
        contentHeight: column.height
        onRefresh: screen.model.refresh()

        Connections {
            target: screen.model
            function onRefreshingChanged() {
                if (!screen.model.refreshing)
                    flick.refreshing = false;
            }
        }

        Column {
            id: column
            width: Math.min(flick.width - 2 * Theme.space16, Theme.size560)
            x: (flick.width - width) / 2
            topPadding: Theme.space8

            TextButton {
                objectName: "backButton"
                visible: screen.pushed
                text: "‹ " + Texts.get("btn_back")
                onClicked: screen.navigation.pop()
            }
            TextLabel {
                width: parent.width
                text: Texts.get("tab_history")
                style: Theme.title2
                semibold: true
                wrapMode: Text.Wrap
                bottomPadding: Theme.space12
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            SkeletonCard {
                objectName: "historySkeleton"
                visible: screen.model.showsSkeleton
                rows: 3
            }

            EmptyState {
                objectName: "historyEmpty"
                visible: screen.model.showsEmpty
                icon: "solar-card"
                title: Texts.get("history_empty_title")
                text: Texts.get("history_empty_text")
            }

            Column {
                width: parent.width
                visible: screen.model.rows.length > 0

                GroupCard {
                    objectName: "historyList"
                    fill: Theme.card

                    Repeater {
                        model: screen.model.rows
                        delegate: Column {
                            id: entry
                            required property var modelData
                            required property int index

                            RowDivider {
                                visible: entry.index > 0
                                indent: Theme.space16
                            }
                            Item {
                                id: row
                                objectName: "historyRow_" + entry.modelData.invoiceId
                                width: entry.width
                                height: Math.max(Theme.size56, Math.max(texts.height, trailing.height + Theme.space2) + 2 * Theme.space12)
                                Accessible.role: Accessible.ListItem
                                Accessible.name: title.text + ", " + detail.text + ", " + badge.shownText

                                Column {
                                    id: texts
                                    x: Theme.space16
                                    y: Theme.space12
                                    width: row.width - 2 * Theme.space16 - Theme.space10 - Theme.space8 - trailing.width
                                    spacing: Theme.space3
                                    TextLabel {
                                        id: title
                                        width: parent.width
                                        text: entry.modelData.title
                                        textFormat: Text.PlainText
                                        color: entry.modelData.paid ? Theme.text : Theme.secondary
                                        wrapMode: Text.Wrap
                                        Accessible.ignored: true
                                    }
                                    TextLabel {
                                        id: detail
                                        width: parent.width
                                        text: entry.modelData.detail
                                        style: Theme.footnote
                                        color: Theme.dim
                                        wrapMode: Text.Wrap
                                        Accessible.ignored: true
                                    }
                                }
                                Column {
                                    id: trailing
                                    x: row.width - Theme.space16 - width
                                    y: Theme.space12 + Theme.space2
                                    spacing: Theme.space6
                                    StatusBadge {
                                        id: badge
                                        anchors.right: parent.right
                                        invoiceStatus: entry.modelData.status
                                        Accessible.ignored: true
                                    }
                                    TextButton {
                                        objectName: "historyPay_" + entry.modelData.invoiceId
                                        anchors.right: parent.right
                                        visible: entry.modelData.payable
                                        implicitHeight: implicitContentHeight
                                        color: Theme.tint
                                        text: entry.modelData.payTitle
                                        onClicked: screen.model.pay(entry.modelData.invoiceId)
                                    }
                                }
                            }
                        }
                    }
                }
                SectionFooter {
                    text: Texts.get("history_note")
                }
            }

            TabContentBottomPad {}
        }
    }
}
