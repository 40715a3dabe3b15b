import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design

// What a support log holds and what it does not, shown from the export's alert. "Back" returns to
// the alert (Return and Escape both mean it); the privacy link opens the privacy page.
Rectangle {
    id: page
    objectName: "supportLogInfoPage"

    signal back
    signal privacy

    implicitWidth: Theme.size460
    implicitHeight: Theme.size460 + Theme.space20 + Theme.space20
    color: Theme.bg
    focus: true
    Keys.onReturnPressed: page.back()
    Keys.onEnterPressed: page.back()
    Keys.onEscapePressed: page.back()

    component Section: Column {
        id: section
        property string titleKey
        property var itemKeys: []
        width: parent.width
        topPadding: Theme.space16
        spacing: Theme.space6

        TextLabel {
            width: parent.width
            text: Texts.get(section.titleKey)
            style: Theme.title3
            font.weight: Font.Bold
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
        }
        Repeater {
            model: section.itemKeys
            Row {
                id: item
                required property string modelData
                width: section.width
                spacing: Theme.space6
                TextLabel {
                    id: bullet
                    text: "•"
                    Accessible.ignored: true
                }
                TextLabel {
                    width: item.width - bullet.width - item.spacing
                    text: Texts.get(item.modelData)
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    ScrollView {
        id: scroll
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: divider.top
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        Column {
            width: scroll.availableWidth
            padding: Theme.space20

            Column {
                width: parent.width - parent.leftPadding - parent.rightPadding

                TextLabel {
                    objectName: "supportLogInfoTitle"
                    width: parent.width
                    text: Texts.get("log_note_more")
                    style: Theme.title3
                    semibold: true
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                }
                TextLabel {
                    width: parent.width
                    topPadding: Theme.space8
                    text: Texts.get("log_dlg_line1")
                    wrapMode: Text.Wrap
                }
                Section {
                    titleKey: "log_page_has"
                    itemKeys: ["log_item_app", "log_item_device", "log_item_network",
                        "log_item_settings", "log_item_vpn", "log_item_id", "log_item_steps"]
                }
                Section {
                    titleKey: "log_page_hasnt"
                    itemKeys: ["log_item_no_sites", "log_item_no_email_ip", "log_item_no_keys"]
                }
                TextLabel {
                    width: parent.width
                    topPadding: Theme.space16
                    text: Texts.get("log_page_copy")
                    wrapMode: Text.Wrap
                }
                Item {
                    width: 1
                    height: Theme.size8
                }
                TextButton {
                    objectName: "supportLogInfoPrivacy"
                    text: Texts.get("settings_privacy")
                    Accessible.description: Texts.get("a11y_opens_externally")
                    onClicked: page.privacy()
                }
            }
        }
    }

    Rectangle {
        id: divider
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bottomRow.top
        height: 1
        color: Theme.border
    }

    Item {
        id: bottomRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: back.height + Theme.space12 + Theme.space12

        NeutralButton {
            id: back
            objectName: "supportLogInfoBack"
            anchors.right: parent.right
            anchors.rightMargin: Theme.space12
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.get("btn_back")
            onClicked: page.back()
        }
    }
}
