import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Nimbra.Design
import Nimbra.UI

// One server banner on the home screen, drawn from a BannerRules.serverBanner(...) model: the kind's
// icon and colour, the texts, the action (filled for promotions and the plans screen, bordered
// otherwise) and, when allowed, the hide button. What the action and hiding do is the caller's.
Item {
    id: card
    property var banner: ({})
    signal action
    signal dismiss

    readonly property color kindColor: banner.color !== undefined ? banner.color : Theme.gradientEnd
    readonly property string bannerText: banner.text !== undefined ? banner.text : ""

    width: parent ? parent.width : implicitWidth
    implicitWidth: Theme.size320
    implicitHeight: row.implicitHeight + 24

    Accessible.role: Accessible.Grouping
    Accessible.name: banner.title !== undefined ? banner.title : ""
    // A warning is meant to be announced each time the card comes on screen. Qt 6.4 has no
    // announcement request, so the title is offered as the card's description, which screen
    // readers read when the card appears and gets focus.
    Accessible.description: banner.announce ? Accessible.name : ""

    // Stands in for the blurring material behind the glass: what lies under the card must not
    // read through it.
    Rectangle {
        anchors.fill: parent
        radius: Theme.radius14
        color: Theme.bg
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.radius14
        color: Theme.glassFill
        border.width: 1
        border.color: Theme.withOpacity(card.kindColor, 0.35)
    }

    // Every press on the card stays with it, so nothing under or behind it reacts to a click on
    // an empty spot; wheel turns still scroll the column.
    MouseArea {
        objectName: "bannerPressCatcher"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        Accessible.ignored: true
    }

    RowLayout {
        id: row
        x: 12
        y: 12
        width: card.width - 24
        spacing: Theme.space10

        Item {
            Layout.preferredWidth: Theme.size28
            Layout.preferredHeight: Theme.size28
            Layout.alignment: Qt.AlignTop
            Accessible.ignored: true
            Rectangle {
                anchors.fill: parent
                radius: Theme.radius14
                color: Theme.withOpacity(card.kindColor, 0.15)
            }
            Icon {
                anchors.centerIn: parent
                name: card.banner.icon !== undefined ? card.banner.icon : ""
                size: Theme.icon15
                color: card.kindColor
            }
        }

        // A plain Column: wrapped texts report their height to it reliably.
        Column {
            id: texts
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: Theme.space4

            TextLabel {
                width: texts.width
                text: card.Accessible.name
                style: 13
                semibold: true
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
            TextLabel {
                width: texts.width
                visible: card.bannerText.length > 0
                text: card.bannerText
                style: Theme.callout
                color: Theme.secondary
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
            ButtonBase {
                id: actionButton
                objectName: "bannerAction"
                readonly property bool prominent: card.banner.prominent === true
                kind: prominent ? ButtonStyle.Tint : ButtonStyle.Bordered
                visible: card.banner.showAction === true
                // 4 more above the button than between the texts.
                topInset: Theme.space4
                topPadding: Theme.space4
                width: Math.min(implicitWidth, texts.width)
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                implicitHeight: Theme.size32
                leftPadding: Theme.space12
                rightPadding: Theme.space12
                text: card.banner.actionLabel !== undefined ? card.banner.actionLabel : ""
                semibold: prominent
                radius: Theme.radius7
                onClicked: card.action()
            }
        }

        ButtonBase {
            id: hide
            objectName: "bannerHide"
            visible: card.banner.dismissible === true
            Layout.preferredWidth: Theme.size22
            Layout.preferredHeight: Theme.size22
            Layout.alignment: Qt.AlignTop
            kind: ButtonStyle.Toolbar
            padding: 0
            radius: Theme.radius11
            Accessible.name: Texts.get("banner_hide_a11y")
            onClicked: card.dismiss()
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    name: "xmark"
                    size: Theme.icon11
                    color: Theme.secondary
                }
            }

            HoverTip {
                text: Texts.get("banner_hide")
                shown: hide.hovered
                delay: Theme.duration700
            }
        }
    }
}
