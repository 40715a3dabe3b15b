import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design

// The register form's country list with its search field. A row's tap chooses the country and
// closes the sheet; the chosen one carries the checkmark.
ModalSheet {
    id: sheet
    objectName: "authCountryPicker"

    required property var model

    preferredWidth: Theme.size320 + Theme.size44 - Theme.size4
    preferredHeight: Theme.size520
    accessibleName: Texts.get("reg_country_select")
    onClosed: shown = false
    content: page

    Component {
        id: page

        FocusScope {
            id: pane
            readonly property var picker: sheet.model.makeCountryPicker(pane)

            function initialFocusItem() {
                return search
            }

            SheetHeader {
                id: header
                titleName: "authCountryPickerTitle"
                title: Texts.get("reg_country_select")
                onDoneClicked: sheet.close()
            }

            TextField {
                id: search
                objectName: "authCountrySearch"
                anchors.top: header.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: Theme.space16
                anchors.rightMargin: Theme.space16
                implicitHeight: Theme.size38
                leftPadding: Theme.space10
                rightPadding: Theme.space10
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                color: Theme.text
                selectByMouse: true
                Accessible.name: Texts.get("reg_country_select")
                onTextChanged: pane.picker.query = text
                Keys.onDownPressed: list.forceActiveFocus(Qt.TabFocusReason)
                background: Rectangle {
                    radius: Theme.radius10
                    color: Theme.card
                    border.width: 1
                    border.color: search.activeFocus ? Theme.tint : Theme.inputBorder
                }
            }

            ListView {
                id: list
                objectName: "authCountryList"
                anchors.top: search.bottom
                anchors.topMargin: Theme.space8
                anchors.bottom: parent.bottom
                width: parent.width
                clip: true
                model: pane.picker
                keyNavigationEnabled: true
                currentIndex: pane.picker.selectedRow()
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AsNeeded
                }
                Component.onCompleted: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Center)

                delegate: ButtonBase {
                    id: row
                    required property int index
                    required property string value
                    required property string displayName
                    required property bool selected
                    objectName: "authCountry_" + value
                    width: ListView.view.width
                    implicitHeight: Theme.size44
                    kind: ButtonStyle.Row
                    insetFocusRing: true
                    leftPadding: Theme.space16
                    rightPadding: Theme.space16
                    text: displayName
                    Accessible.role: Accessible.ListItem
                    Accessible.selected: selected
                    onClicked: {
                        pane.picker.choose(index);
                        sheet.close();
                    }
                    contentItem: Item {
                        TextLabel {
                            anchors.left: parent.left
                            anchors.right: mark.left
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.displayName
                            elide: Text.ElideRight
                        }
                        Icon {
                            id: mark
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.selected
                            name: "checkmark"
                            size: Theme.icon15
                            color: Theme.tint
                        }
                    }
                }
            }
        }
    }
}
