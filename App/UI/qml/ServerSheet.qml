import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design

// The server list: the automatic choice, then every server of the subscription, locked ones with
// their lock. A tap chooses and closes; a locked tap closes and the subscription screen follows.
ModalSheet {
    id: sheet
    objectName: "serverSheet"
    required property var appState
    property var home

    preferredWidth: Theme.size380
    preferredHeight: Theme.size520
    accessibleName: sheet.loadedContent ? sheet.loadedContent.sheetModel.title : ""  // qmllint disable type
    // Built for each showing, with a model of its own that goes with it.
    content: home ? page : null

    Component {
        id: page

        FocusScope {
            id: pane
            readonly property var sheetModel: sheet.home.makeServerSheet(pane)

            // The sheet opens on the chosen server's row.
            function initialFocusItem() {
                for (let i = 0; i < rows.count; ++i) {
                    const item = rows.itemAt(i)
                    if (item && item.model.selected && item.row.enabled)
                        return item.row
                }
                return null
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

            Connections {
                target: pane.sheetModel
                function onCloseRequested() {
                    sheet.close()
                }
            }

            SheetHeader {
                id: header
                titleName: "serverSheetTitle"
                title: pane.sheetModel.title
                onDoneClicked: sheet.close()
            }

            Flickable {
                id: list
                objectName: "serverList"
                anchors.top: header.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                contentHeight: content.height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AsNeeded
                }

                Item {
                    id: content
                    width: list.width
                    height: card.height + 28

                    GroupCard {
                        id: card
                        x: 16
                        width: parent.width - 32
                        fill: Theme.inner

                        Repeater {
                            id: rows
                            model: pane.sheetModel

                            Column {
                                id: entry
                                required property var model
                                required property int index
                                readonly property alias row: serverRow

                                RowDivider {
                                    visible: entry.model.divider
                                    indent: 16
                                }
                                ServerSheetRow {
                                    id: serverRow
                                    objectName: "serverRow_"
                                                + (entry.model.serverId.length > 0 ? entry.model.serverId : "auto")
                                    width: entry.width
                                    name: entry.model.name
                                    subtitle: entry.model.subtitle
                                    country: entry.model.country
                                    flagUrl: entry.model.flagUrl
                                    selectable: entry.model.selectable
                                    selected: entry.model.selected
                                    trailing: entry.model.trailing
                                    enabled: entry.model.enabled
                                    a11yLabel: entry.model.a11yLabel
                                    onClicked: pane.sheetModel.choose(entry.index)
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
