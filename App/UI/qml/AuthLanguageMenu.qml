import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Nimbra.Design

// The language capsule of the sign-in screen and its menu: the current language checked, a pack
// still to download marked with the download symbol.
Item {
    id: root
    objectName: "authLanguageMenu"

    required property var model

    implicitWidth: capsule.implicitWidth
    implicitHeight: Math.max(Theme.size44, capsule.implicitHeight)

    ButtonBase {
        id: capsule
        objectName: "authLanguageButton"
        anchors.centerIn: parent
        kind: ButtonStyle.Neutral
        restFill: Theme.card
        radius: height / 2
        implicitHeight: Theme.size38 - Theme.size2
        leftPadding: Theme.space14
        rightPadding: Theme.space14
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        text: root.model.languageTitle
        Accessible.name: Texts.get("lang_title")
        onClicked: menu.open()

        contentItem: RowLayout {
            spacing: Theme.space5
            TextLabel {
                text: root.model.languageTitle
                style: Theme.subheadline
                color: Theme.lighter
            }
            Icon {
                name: "chevron.down"
                size: Theme.icon11
                color: Theme.lighter
            }
        }
        background: Rectangle {
            radius: height / 2
            color: capsule.down ? Theme.cardPressed : Theme.card
            border.width: 1
            border.color: Theme.border
            FocusRing {
                control: capsule
                anchors.margins: -Theme.focusRingGap
                radius: parent.radius + Theme.focusRingGap
            }
        }
    }

    Menu {
        id: menu
        objectName: "authLanguageList"
        y: capsule.y + capsule.height + Theme.space4
        x: capsule.x + (capsule.width - width) / 2

        Instantiator {
            model: root.model.languages
            delegate: MenuItem {
                id: row
                required property var modelData
                objectName: "authLanguage_" + modelData.code
                text: modelData.title
                Accessible.name: modelData.title
                contentItem: RowLayout {
                    spacing: Theme.space8
                    TextLabel {
                        Layout.fillWidth: true
                        text: row.modelData.title
                        elide: Text.ElideRight
                    }
                    Icon {
                        objectName: row.modelData.mark === "" ? "" : "authLanguageMark"
                        visible: row.modelData.mark !== ""
                        name: row.modelData.mark === "check" ? "checkmark"
                              : row.modelData.mark === "download" ? "arrow.down.circle" : ""
                        size: Theme.icon15
                        color: Theme.secondary
                    }
                }
                onTriggered: root.model.chooseLanguage(modelData.code)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
