import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design
import Nimbra.UI

// The update driver's windows, shown for the shell's presenter: a newer version with its notes
// (install, skip this version, later), "no update", and a failure. Closing it without a choice
// answers "later" for an offer and "close" otherwise.
ModalSheet {
    id: dialog
    objectName: "updateDialog"

    // The presenter: kind ("" none, "available", "none", "error"), version, notes, message,
    // answer(choice). May be null.
    property var dialogs: null
    readonly property string kind: dialogs ? dialogs.kind : ""
    property bool answered: false

    function reply(choice) {
        if (answered)
            return;
        answered = true;
        if (dialogs)
            dialogs.answer(choice);
        close();
    }

    onKindChanged: {
        if (kind !== "") {
            answered = false;
            open();
        } else {
            close();
        }
    }
    Component.onCompleted: if (kind !== "") open()
    onClosed: if (!answered && kind !== "") reply(kind === "available" ? "later" : "close")

    preferredWidth: Theme.size440
    fill: Theme.bg
    closeOnScrim: false
    padding: Theme.space24
    accessibleName: loadedContent ? loadedContent.heading : ""  // qmllint disable type

    content: Column {
        readonly property alias heading: title.text
        spacing: Theme.space12
        Accessible.role: Accessible.Dialog
        Accessible.name: title.text

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Theme.size56
            height: Theme.size56
            radius: Theme.radius28
            color: dialog.kind === "error" ? Theme.withOpacity(Theme.error, 0.15) : Theme.withOpacity(Theme.gradientEnd, 0.15)
            Accessible.ignored: true
            Icon {
                anchors.centerIn: parent
                name: dialog.kind === "error" ? "exclamationmark.triangle" : dialog.kind === "none" ? "checkmark.circle" : "arrow.down.to.line"
                size: Theme.icon26
                color: dialog.kind === "error" ? Theme.error : Theme.gradientEnd
            }
        }
        TextLabel {
            id: title
            objectName: "updateDialogTitle"
            width: parent.width
            text: dialog.kind === "available" ? UiRules.format("banner_update_title", [dialog.dialogs ? dialog.dialogs.version : ""])
                : dialog.kind === "none" ? Texts.get("updater_none_title")
                : Texts.get("updater_error_title")
            // The version comes from the feed, the message from a failure: never markup.
            textFormat: Text.PlainText
            style: Theme.title2
            semibold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.Heading
        }
        TextLabel {
            objectName: "updateDialogText"
            width: parent.width
            text: dialog.kind === "available" ? Texts.get("updater_available_text")
                : dialog.kind === "none" ? Texts.get("updater_none_text")
                : (dialog.dialogs ? dialog.dialogs.message : "")
            visible: text !== ""
            textFormat: Text.PlainText
            style: Theme.body
            color: Theme.secondary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        // The release notes, as plain text.
        Column {
            visible: dialog.kind === "available" && notes.text !== ""
            width: parent.width
            spacing: Theme.space6
            TextLabel {
                text: Texts.get("updater_release_notes")
                style: Theme.footnote
                semibold: true
                color: Theme.secondary
                font.capitalization: Font.AllUppercase
            }
            Rectangle {
                width: parent.width
                height: Math.min(180, notes.implicitHeight + 20)
                radius: Theme.radius10
                color: Theme.card
                border.color: Theme.border
                Flickable {
                    anchors.fill: parent
                    anchors.margins: Theme.space10
                    contentHeight: notes.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    TextLabel {
                        id: notes
                        objectName: "updateDialogNotes"
                        width: parent.width
                        text: dialog.dialogs ? dialog.dialogs.notes : ""
                        textFormat: Text.PlainText
                        style: Theme.callout
                        color: Theme.light
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        Item {
            width: 1
            height: Theme.size4
        }
        // An offer: install first, then the two ways to put it off.
        Column {
            visible: dialog.kind === "available"
            width: parent.width
            spacing: Theme.space8
            AccentButton {
                objectName: "installButton"
                width: parent.width
                text: Texts.get("updater_install")
                onClicked: dialog.reply("install")
            }
            Row {
                width: parent.width
                spacing: Theme.space8
                NeutralButton {
                    objectName: "skipButton"
                    width: (parent.width - 8) / 2
                    text: Texts.get("updater_skip")
                    onClicked: dialog.reply("skip")
                }
                NeutralButton {
                    objectName: "laterButton"
                    width: (parent.width - 8) / 2
                    text: Texts.get("btn_later")
                    onClicked: dialog.reply("later")
                }
            }
        }
        NeutralButton {
            objectName: "closeButton"
            visible: dialog.kind === "none" || dialog.kind === "error"
            width: parent.width
            text: Texts.get("btn_done")
            onClicked: dialog.reply("close")
        }
    }
}
