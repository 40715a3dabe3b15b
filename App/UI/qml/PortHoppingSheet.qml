import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Nimbra.Design

// The Hysteria2 settings: the selected server's obfuscation, the port-hopping switch and the
// ports it hops over. The switch starts from the stored setting at each showing.
ModalSheet {
    id: sheet
    objectName: "portHoppingSheet"
    required property var appState
    property var home

    preferredWidth: Theme.size380
    preferredHeight: Theme.size280
    accessibleName: Texts.get("hy2_settings_title")
    // Built for each showing, with a model of its own that goes with it.
    content: home ? page : null

    Component {
        id: page

        FocusScope {
            id: pane
            readonly property var sheetModel: sheet.home.makePortHoppingSheet(pane)
            Component.onCompleted: sheetModel.shown()
            // The switch is the sheet's one setting.
            function initialFocusItem() {
                return hopping
            }

            SheetHeader {
                id: header
                titleName: "portHoppingSheetTitle"
                title: Texts.get("hy2_settings_title")
                onDoneClicked: sheet.close()
            }

            Flickable {
                id: list
                anchors.top: header.bottom
                anchors.topMargin: Theme.space4
                anchors.bottom: parent.bottom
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

                    GroupCard {
                        x: 16
                        width: parent.width - 32
                        fill: Theme.inner

                        Item {
                            objectName: "obfsRow"
                            visible: pane.sheetModel.showsObfs
                            implicitHeight: Math.max(48, obfsLine.implicitHeight + 20)
                            Accessible.role: Accessible.StaticText
                            Accessible.name: obfsLabel.text + ", " + obfsValue.text

                            RowLayout {
                                id: obfsLine
                                x: 16
                                width: parent.width - 32
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: Theme.space8
                                TextLabel {
                                    id: obfsLabel
                                    objectName: "obfsLabel"
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: Math.ceil(implicitWidth)
                                    text: Texts.get("hy2_obfs_label")
                                    wrapMode: Text.Wrap
                                    Accessible.ignored: true
                                }
                                TextLabel {
                                    id: obfsValue
                                    objectName: "obfsValue"
                                    // The server names the type: a long one wraps beside the label.
                                    Layout.maximumWidth: obfsLine.width - obfsLabel.Layout.minimumWidth
                                                         - obfsLine.spacing
                                    text: pane.sheetModel.obfsType
                                    color: Theme.secondary
                                    wrapMode: Text.Wrap
                                    horizontalAlignment: Text.AlignRight
                                    Accessible.ignored: true
                                }
                            }
                        }
                        RowDivider {
                            visible: pane.sheetModel.showsObfs
                            indent: 16
                        }
                        Item {
                            implicitHeight: Math.max(48, hoppingLine.implicitHeight + 20)

                            RowLayout {
                                id: hoppingLine
                                x: 16
                                width: parent.width - 32
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: Theme.space8
                                TextLabel {
                                    Layout.fillWidth: true
                                    text: Texts.get("hy2_hopping_label")
                                    wrapMode: Text.Wrap
                                    Accessible.ignored: true
                                }
                                T.Switch {
                                    id: hopping
                                    objectName: "hoppingSwitch"
                                    checked: pane.sheetModel.hopping
                                    // The model holds the value: the binding stays after a flip.
                                    onToggled: {
                                        pane.sheetModel.hopping = checked
                                        checked = Qt.binding(() => pane.sheetModel.hopping)
                                    }
                                    focusPolicy: Qt.StrongFocus
                                    padding: 0
                                    implicitWidth: Theme.size38
                                    implicitHeight: Theme.size22
                                    Accessible.role: Accessible.CheckBox
                                    Accessible.name: Texts.get("hy2_hopping_label")
                                    Accessible.checkable: true
                                    Accessible.checked: checked
                                    Keys.onReturnPressed: {
                                        toggle()
                                        toggled()
                                    }

                                    indicator: Rectangle {
                                        width: hopping.width
                                        height: hopping.height
                                        radius: height / 2
                                        color: hopping.checked ? Theme.tint : Theme.neutralAlt
                                        border.width: hopping.checked ? 0 : 1
                                        border.color: Theme.inputBorder
                                        Behavior on color {
                                            ColorAnimation {
                                                duration: Theme.duration150
                                            }
                                        }

                                        Rectangle {
                                            width: parent.height - 4
                                            height: width
                                            radius: width / 2
                                            y: 2
                                            x: hopping.checked ? parent.width - width - 2 : 2
                                            color: "#ffffff"
                                            Behavior on x {
                                                NumberAnimation {
                                                    duration: Theme.duration150
                                                    easing.type: Theme.easeOutCubic
                                                }
                                            }
                                        }
                                        FocusRing {
                                            radius: parent.radius
                                            control: hopping
                                        }
                                    }
                                }
                            }
                        }
                    }
                    SectionFooter {
                        objectName: "hoppingNote"
                        x: 16
                        width: parent.width - 32
                        text: pane.sheetModel.note
                    }
                }
            }
        }
    }
}
