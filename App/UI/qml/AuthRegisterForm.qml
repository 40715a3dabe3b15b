import QtQuick
import QtQuick.Layouts
import Nimbra.Design

// The register step: the country that picks the account's site, then on to the site's own
// registration in the OAuth sheet.
ColumnLayout {
    id: form
    objectName: "authRegister"

    required property var model
    signal pickCountry

    spacing: 0

    Icon {
        Layout.alignment: Qt.AlignHCenter
        name: "LogoIcon"
        template: false
        size: Theme.size56
    }

    ColumnLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: Theme.space32 * 2
        Layout.maximumWidth: Theme.size280
        Layout.fillWidth: true
        spacing: 0

        TextLabel {
            Layout.fillWidth: true
            text: Texts.get("reg_country_hint")
            style: Theme.subheadline
            color: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        ButtonBase {
            id: field
            objectName: "authCountryField"
            Layout.fillWidth: true
            Layout.topMargin: Theme.space16
            implicitHeight: Theme.size44 + Theme.size4
            leftPadding: Theme.space16
            rightPadding: Theme.space16
            kind: ButtonStyle.Neutral
            radius: Theme.radius12
            text: Texts.get("reg_country_hint") + ". " + form.model.countryLabel
            onClicked: form.pickCountry()
            contentItem: RowLayout {
                spacing: Theme.space8
                TextLabel {
                    objectName: "authCountryLabel"
                    Layout.fillWidth: true
                    text: form.model.countryLabel
                    color: form.model.country !== "" ? Theme.text : Theme.secondary
                    elide: Text.ElideRight
                }
                Icon {
                    name: "chevron.up.chevron.down"
                    size: Theme.icon13
                    color: Theme.dim
                }
            }
            background: Rectangle {
                radius: Theme.radius12
                color: field.down ? Theme.cardPressed : Theme.card
                border.width: 1
                border.color: Theme.inputBorder
                FocusRing {
                    control: field
                    anchors.margins: -Theme.focusRingGap
                    radius: parent.radius + Theme.focusRingGap
                }
            }
        }

        AccentButton {
            objectName: "authRegisterConfirm"
            Layout.fillWidth: true
            Layout.topMargin: Theme.space16
            text: Texts.get("btn_register_confirm")
            enabled: form.model.country !== ""
            opacity: enabled ? 1 : 0.5
            onClicked: form.model.registerOnSite()
        }

        TextLabel {
            Layout.fillWidth: true
            Layout.topMargin: Theme.space10
            text: Texts.get("register_open_site_hint")
            style: Theme.footnote
            color: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        TextButton {
            objectName: "authRegisterBack"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.space6
            text: Texts.get("btn_back")
            color: Theme.secondary
            onClicked: form.model.backFromRegister()
        }
    }
}
