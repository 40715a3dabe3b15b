import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Nimbra.Design

// The start-now consent: a checkbox and its sentence. A click in the sentence flips the box as a
// label would, except on the terms phrase, which opens the terms page in the browser.
RowLayout {
    id: toggle
    objectName: "startNowConsent"
    required property var billing
    property bool checked: false
    property bool upgrade: false
    readonly property var consent: { Texts.language; return billing.consent(upgrade, Theme.secondary) }

    spacing: Theme.space8

    CheckBox {
        id: box
        objectName: "startNowConsentBox"
        Layout.alignment: Qt.AlignTop
        padding: 0
        checked: toggle.checked
        onToggled: toggle.checked = checked
        Accessible.name: toggle.consent.sentence
        // The application's own box, not the platform's grey square.
        indicator: Rectangle {
            implicitWidth: Theme.icon18
            implicitHeight: Theme.icon18
            radius: Theme.radius4
            color: box.checked ? Theme.tint : Theme.inner
            border.width: box.checked ? 0 : 1
            border.color: Theme.inputBorder
            Icon {
                anchors.centerIn: parent
                visible: box.checked
                name: "checkmark"
                size: Theme.icon12
                color: Theme.bg
            }
            FocusRing {
                control: box
                anchors.margins: -Theme.focusRingGap
                radius: parent.radius + Theme.focusRingGap
            }
        }
    }
    TextLabel {
        objectName: "startNowConsentText"
        Layout.fillWidth: true
        Layout.topMargin: Theme.space4
        text: toggle.consent.richText
        textFormat: Text.RichText
        linkColor: Theme.secondary
        style: Theme.footnote
        color: Theme.secondary
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Link
        Accessible.name: toggle.consent.phrase
        Accessible.ignored: !toggle.consent.linked
        Accessible.onPressAction: toggle.billing.followConsentLink(toggle.consent.terms, toggle.upgrade)
        onLinkActivated: href => {
            if (toggle.billing.followConsentLink(href, toggle.upgrade))
                toggle.checked = !toggle.checked
        }
        HoverHandler {
            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
