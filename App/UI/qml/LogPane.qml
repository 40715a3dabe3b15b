import QtQuick
import Nimbra.Design
import Nimbra.UI

// The connection journal day by day, and the three actions: copy and save the support log
// (through the support-log flow, idle while it assembles one) and clearing the journal and the
// logs, which asks first. Opens the privacy page when the flow asks for it. Pushed over a
// section it has its way back; as a settings tab it has none.
Item {
    id: pane
    objectName: "LogPane"

    property var appState
    required property var home
    // None as a settings tab.
    property var navigation: null
    property real topInset: 0
    // busy, start(action: 0 copy, 1 download), privacyRequested(); the actions wait without one.
    property var supportFlow: null
    readonly property var model: home.makeLogPane(pane)
    readonly property bool busy: !!supportFlow && supportFlow.busy === true
    property bool clearAsked: false

    implicitHeight: Theme.size380

    Connections {
        target: pane.supportFlow
        ignoreUnknownSignals: true
        function onPrivacyRequested() {
            pane.model.openPrivacy();
        }
    }

    Column {
        id: header
        y: pane.topInset
        width: parent.width

        TextButton {
            objectName: "backButton"
            x: Theme.space16
            visible: !!pane.navigation
            text: "‹ " + Texts.get("btn_back")
            onClicked: pane.navigation.pop()
        }
        TextLabel {
            objectName: "logPaneTitle"
            x: Theme.space16
            width: parent.width - 2 * Theme.space16
            visible: !!pane.navigation
            text: Texts.get("settings_tunnel_log")
            style: Theme.title2
            semibold: true
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        TextLabel {
            objectName: "logPaneHint"
            x: Theme.space16
            width: parent.width - 2 * Theme.space16
            topPadding: Theme.space8
            bottomPadding: Theme.space4
            text: Texts.get("log_hint")
            style: Theme.subheadline
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }

    EventLogList {
        anchors.top: header.bottom
        anchors.bottom: divider.top
        width: parent.width
        visible: !pane.model.empty
        days: pane.model.days
    }

    Item {
        objectName: "logPaneEmpty"
        anchors.top: header.bottom
        anchors.bottom: divider.top
        width: parent.width
        visible: pane.model.empty

        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * Theme.space16, Theme.size320)
            spacing: Theme.space10
            Accessible.role: Accessible.StaticText
            Accessible.name: emptyTitle.text + ". " + emptyText.text + ". " + emptyNote.text

            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "doc.text"
                size: Theme.icon42
                color: Theme.emptyIcon
            }
            TextLabel {
                id: emptyTitle
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Texts.get("log_empty_title")
                style: Theme.title3
                semibold: true
                Accessible.ignored: true
            }
            TextLabel {
                id: emptyText
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Texts.get("log_empty_text")
                style: Theme.subheadline
                color: Theme.secondary
                Accessible.ignored: true
            }
            TextLabel {
                id: emptyNote
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Texts.get("log_empty_note")
                style: Theme.footnote
                color: Theme.secondary
                Accessible.ignored: true
            }
        }
    }

    RowDivider {
        id: divider
        anchors.bottom: actions.top
    }

    Flow {
        id: actions
        objectName: "logPaneActions"
        anchors.bottom: parent.bottom
        width: parent.width
        padding: Theme.space12
        spacing: Theme.space8
        enabled: !pane.busy

        ButtonBase {
            objectName: "logCopyButton"
            kind: ButtonStyle.Tint
            enabled: !!pane.supportFlow
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: Theme.size32
            leftPadding: Theme.space12
            rightPadding: Theme.space12
            radius: Theme.radius8
            labelStyle: Theme.subheadline
            semibold: true
            text: Texts.get("log_btn_copy")
            onClicked: pane.supportFlow.start(0)
        }
        ButtonBase {
            objectName: "logClearButton"
            kind: ButtonStyle.Bordered
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: Theme.size32
            leftPadding: Theme.space12
            rightPadding: Theme.space12
            radius: Theme.radius8
            labelStyle: Theme.subheadline
            text: Texts.get("tunnel_log_clear")
            onClicked: pane.clearAsked = true
        }
        ButtonBase {
            objectName: "logDownloadButton"
            kind: ButtonStyle.Bordered
            enabled: !!pane.supportFlow
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: Theme.size32
            leftPadding: Theme.space12
            rightPadding: Theme.space12
            radius: Theme.radius8
            labelStyle: Theme.subheadline
            text: Texts.get("log_btn_download")
            onClicked: pane.supportFlow.start(1)
        }
        Item {
            objectName: "logBusySpinner"
            visible: pane.busy
            width: spinner.width + Theme.space4
            height: Theme.size32
            NeutralSpinner {
                id: spinner
                x: Theme.space4
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    ModalSheet {
        id: confirm
        objectName: "logClearConfirm"
        shown: pane.clearAsked
        onClosed: pane.clearAsked = false
        fill: Theme.bg
        closeOnScrim: false
        padding: Theme.space24
        accessibleName: Texts.get("log_clear_confirm_title")

        content: Column {
            spacing: Theme.space12
            Accessible.role: Accessible.Dialog
            Accessible.name: confirmTitle.text
            Accessible.description: confirmText.text

            TextLabel {
                id: confirmTitle
                width: parent.width
                text: Texts.get("log_clear_confirm_title")
                style: Theme.headline
                semibold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.Heading
            }
            TextLabel {
                id: confirmText
                width: parent.width
                text: Texts.get("log_clear_confirm_text")
                color: Theme.secondary
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Item {
                width: 1
                height: Theme.size4
            }
            NeutralButton {
                objectName: "logClearConfirmYes"
                width: parent.width
                destructive: true
                text: Texts.get("log_clear_confirm_yes")
                onClicked: {
                    pane.clearAsked = false;
                    pane.model.clear();
                }
            }
            NeutralButton {
                objectName: "logClearConfirmNo"
                focus: true
                width: parent.width
                text: Texts.get("btn_cancel")
                onClicked: pane.clearAsked = false
            }
        }
    }

    WebSheet {
        objectName: "logPrivacySheet"
        request: pane.model.webPage
        onDone: pane.model.closeWebPage()
    }
}
