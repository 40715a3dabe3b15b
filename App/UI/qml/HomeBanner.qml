import QtQuick
import QtQuick.Layouts
import Nimbra.Design
import Nimbra.UI

// The card of every home-screen message, in its accent colour (warning, error or info). An
// empty `actionTitle` / `secondaryTitle` means none; `hasSecondaryAction` says whether the second
// row gets its own button. With a secondary title the buttons move to a second row.
Item {
    id: banner
    property string icon
    property string title
    property string subtitle
    property color accentColor: Theme.warning
    property string actionTitle
    property bool actionNeutral: false
    property string secondaryTitle
    property bool hasSecondaryAction: false
    signal action
    signal secondaryAction

    readonly property var buttons: BannerRules.homeBannerButtons(actionTitle.length > 0,
                                                           secondaryTitle.length > 0,
                                                           hasSecondaryAction)

    width: parent ? parent.width : implicitWidth
    implicitWidth: Theme.size320
    implicitHeight: column.implicitHeight + 24

    SoftShadow {
        anchors.fill: parent
        cornerRadius: Theme.radius14
        blur: 12
        strength: 0.5
        offsetY: 8
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.radius14
        color: Theme.card
        border.width: 1
        border.color: Theme.withOpacity(banner.accentColor, 0.45)
    }

    // Every press on the card stays with it, so nothing under or behind it reacts to a click on
    // an empty spot; wheel turns still scroll the column.
    MouseArea {
        objectName: "bannerPressCatcher"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        Accessible.ignored: true
    }

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: banner.width - 24
        spacing: Theme.space12

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space12

            Item {
                Layout.preferredWidth: Theme.size34
                Layout.preferredHeight: Theme.size34
                Layout.alignment: Qt.AlignVCenter
                Accessible.ignored: true
                Rectangle {
                    anchors.fill: parent
                    radius: Theme.radius17
                    color: Theme.withOpacity(banner.accentColor, 0.15)
                }
                Icon {
                    anchors.centerIn: parent
                    name: banner.icon
                    size: Theme.icon18
                    color: banner.accentColor
                }
            }
            Column {
                id: texts
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: banner.subtitle.length > 0 ? banner.title + ", " + banner.subtitle
                                                            : banner.title
                TextLabel {
                    width: texts.width
                    text: banner.title
                    style: Theme.subheadline
                    wrapMode: Text.Wrap
                    Accessible.ignored: true
                }
                TextLabel {
                    width: texts.width
                    visible: text.length > 0
                    text: banner.subtitle
                    style: Theme.footnote
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                    Accessible.ignored: true
                }
            }
            Loader {
                objectName: "inlineAction"
                active: banner.buttons.inlineAction
                visible: active
                Layout.alignment: Qt.AlignVCenter
                sourceComponent: banner.actionNeutral ? neutralInline : accentInline
            }
        }

        RowLayout {
            objectName: "secondRow"
            visible: banner.buttons.secondRow
            Layout.fillWidth: true
            spacing: Theme.space8

            ButtonBase {
                id: secondary
                objectName: "secondaryButton"
                kind: ButtonStyle.Outline
                visible: banner.buttons.secondaryButton
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: Theme.size44
                text: banner.secondaryTitle
                labelStyle: Theme.subheadline
                radius: height / 2
                onClicked: banner.secondaryAction()
            }
            AccentButton {
                objectName: "primaryButton"
                compact: true
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: banner.actionTitle
                onClicked: banner.action()
            }
        }
    }

    Component {
        id: accentInline
        AccentButton {
            objectName: "inlineAccent"
            compact: true
            text: banner.actionTitle
            onClicked: banner.action()
        }
    }
    Component {
        id: neutralInline
        NeutralCapsuleButton {
            objectName: "inlineNeutral"
            text: banner.actionTitle
            onClicked: banner.action()
        }
    }
}
