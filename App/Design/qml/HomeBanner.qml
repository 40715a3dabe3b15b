import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Nimbra.Design

// The card of every home-screen message. `accent`: 0 warning, 1 error, 2 info. An empty
// `actionTitle` / `secondaryTitle` means none; `hasSecondaryAction` says whether the second row
// gets its own button. With a secondary title the buttons move to a second row.
Item {
    id: banner
    property string icon
    property string title
    property string subtitle
    property int accent: 0
    property string actionTitle
    property bool actionNeutral: false
    property string secondaryTitle
    property bool hasSecondaryAction: false
    signal action
    signal secondaryAction

    readonly property color accentColor: Rules.bannerAccentColor(accent)
    readonly property var buttons: Rules.homeBannerButtons(actionTitle.length > 0,
                                                           secondaryTitle.length > 0,
                                                           hasSecondaryAction)

    width: parent ? parent.width : implicitWidth
    implicitWidth: 320
    implicitHeight: column.implicitHeight + 24

    SoftShadow {
        anchors.fill: parent
        cornerRadius: 14
        blur: 12
        strength: 0.5
        offsetY: 8
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Theme.card
        border.width: 1
        border.color: Theme.withOpacity(banner.accentColor, 0.45)
    }

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: banner.width - 24
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Item {
                Layout.preferredWidth: 34
                Layout.preferredHeight: 34
                Layout.alignment: Qt.AlignVCenter
                Accessible.ignored: true
                Rectangle {
                    anchors.fill: parent
                    radius: 17
                    color: Theme.withOpacity(banner.accentColor, 0.15)
                }
                Icon {
                    anchors.centerIn: parent
                    name: banner.icon
                    size: 18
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
            spacing: 8

            T.Button {
                id: secondary
                objectName: "secondaryButton"
                visible: banner.buttons.secondaryButton
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: 44
                text: banner.secondaryTitle
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                onClicked: banner.secondaryAction()
                contentItem: TextLabel {
                    text: secondary.text
                    style: Theme.subheadline
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    radius: height / 2
                    color: secondary.down ? Theme.cardPressed : "transparent"
                    border.width: 1
                    border.color: Theme.border
                    FocusRing {
                        control: secondary
                    }
                }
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
