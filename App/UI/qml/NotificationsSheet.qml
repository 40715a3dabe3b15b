import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design

// The in-app notices and account messages, newest first. Each showing fetches the messages
// anew; a tap marks an entry read and opens a message's link.
ModalSheet {
    id: sheet
    objectName: "notificationsSheet"
    required property var appState
    property var home
    // A message's page goes with the sheet, however the sheet is closed.
    onAboutToHide: if (home) home.closeWebPage()

    preferredWidth: Theme.size420
    preferredHeight: Theme.size520
    accessibleName: Texts.get("tab_notifications")
    // Built for each showing, with a model of its own that goes with it.
    content: home ? page : null

    Component {
        id: page

        FocusScope {
            id: pane
            readonly property var sheetModel: sheet.home.makeNotificationsSheet(pane)
            // Each showing starts without a page: one still being prepared when the last showing
            // closed is not brought back.
            Component.onCompleted: {
                sheet.home.closeWebPage()
                sheetModel.shown()
            }

            // A message's page opened inside the application, over this sheet.
            WebSheet {
                request: sheet.home.webPage
                onDone: sheet.home.closeWebPage()
            }

            function focusRow(i) {
                const item = rows.itemAt(Math.max(0, Math.min(i, rows.count - 1)))
                if (item)
                    item.row.forceActiveFocus(Qt.TabFocusReason)  // qmllint disable type
            }
            function reveal(item) {
                const top = item.mapToItem(list.contentItem, 0, 0).y
                if (top < list.contentY)
                    list.contentY = top
                else if (top + item.height > list.contentY + list.height)
                    list.contentY = Math.min(top + item.height - list.height,
                                             list.contentHeight - list.height)
            }

            SheetHeader {
                id: header
                title: Texts.get("tab_notifications")
                titleName: "notificationsTitle"
                topPadding: Theme.space8
                bottomPadding: Theme.space4
                spacing: Theme.space14

                SheetButton {
                    objectName: "readAllButton"
                    visible: pane.sheetModel.readAllShown
                    text: Texts.get("notif_read_all")
                    labelStyle: Theme.subheadline
                    semibold: false
                    color: Theme.light
                    onClicked: pane.sheetModel.readAll()
                }
            }

            Flickable {
                id: list
                objectName: "notificationList"
                anchors.top: header.bottom
                anchors.bottom: parent.bottom
                anchors.bottomMargin: Theme.space28
                width: parent.width
                contentHeight: content.height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AsNeeded
                }

                Column {
                    id: content
                    width: list.width

                    EmptyState {
                        objectName: "notificationsEmpty"
                        visible: pane.sheetModel.empty
                        x: 16
                        width: parent.width - 32
                        icon: "solar-bell"
                        title: Texts.get("notif_empty_title")
                        text: Texts.get("notif_empty_text")
                    }

                    GroupCard {
                        visible: !pane.sheetModel.empty
                        x: 16
                        width: parent.width - 32
                        fill: Theme.inner

                        Repeater {
                            id: rows
                            model: pane.sheetModel

                            Column {
                                id: entry
                                // By role, so that a changed entry updates its row in place.
                                required property int index
                                required property string rowId
                                required property string title
                                required property string body
                                required property string dateText
                                required property bool read
                                required property bool link
                                readonly property alias row: notice

                                RowDivider {
                                    visible: entry.index > 0
                                    indent: 16
                                }
                                NotificationRow {
                                    id: notice
                                    objectName: "notificationRow_" + entry.rowId
                                    width: entry.width
                                    title: entry.title
                                    body: entry.body
                                    dateText: entry.dateText
                                    read: entry.read
                                    link: entry.link
                                    onClicked: pane.sheetModel.tap(entry.index)
                                    onActiveFocusChanged: if (activeFocus) pane.reveal(entry)
                                    Keys.onUpPressed: pane.focusRow(entry.index - 1)
                                    Keys.onDownPressed: pane.focusRow(entry.index + 1)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
