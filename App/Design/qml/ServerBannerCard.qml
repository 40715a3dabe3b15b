import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Nimbra.Design

// One server banner on the home screen, drawn from a Rules.serverBanner(...) model: the kind's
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
    implicitWidth: 320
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
        radius: 14
        color: Theme.bg
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Theme.glassFill
        border.width: 1
        border.color: Theme.withOpacity(card.kindColor, 0.35)
    }

    RowLayout {
        id: row
        x: 12
        y: 12
        width: card.width - 24
        spacing: 10

        Item {
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            Layout.alignment: Qt.AlignTop
            Accessible.ignored: true
            Rectangle {
                anchors.fill: parent
                radius: 14
                color: Theme.withOpacity(card.kindColor, 0.15)
            }
            Icon {
                anchors.centerIn: parent
                name: card.banner.icon !== undefined ? card.banner.icon : ""
                size: 15
                color: card.kindColor
            }
        }

        // A plain Column: wrapped texts report their height to it reliably.
        Column {
            id: texts
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4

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
                style: 12
                color: Theme.secondary
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
            T.Button {
                id: actionButton
                objectName: "bannerAction"
                readonly property bool prominent: card.banner.prominent === true
                visible: card.banner.showAction === true
                // 4 more above the button than between the texts.
                topInset: 4
                topPadding: 4
                width: Math.min(implicitWidth, texts.width)
                implicitWidth: actionLabel.implicitWidth + leftPadding + rightPadding
                implicitHeight: 32
                leftPadding: 12
                rightPadding: 12
                text: card.banner.actionLabel !== undefined ? card.banner.actionLabel : ""
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                onClicked: card.action()
                contentItem: TextLabel {
                    id: actionLabel
                    text: actionButton.text
                    semibold: actionButton.prominent
                    color: actionButton.prominent ? Theme.bg : Theme.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    radius: 7
                    color: actionButton.prominent
                           ? (actionButton.down ? Theme.tintPressed : Theme.tint)
                           : (actionButton.down ? Theme.cardPressed : Theme.neutralAlt)
                    border.width: actionButton.prominent ? 0 : 1
                    border.color: Theme.border
                    FocusRing {
                        control: actionButton
                    }
                }
            }
        }

        T.Button {
            id: hide
            objectName: "bannerHide"
            visible: card.banner.dismissible === true
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            Layout.alignment: Qt.AlignTop
            padding: 0
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            Accessible.name: Rules.text("banner_hide_a11y")
            onClicked: card.dismiss()
            contentItem: Item {
                Icon {
                    anchors.centerIn: parent
                    name: "xmark"
                    size: 11
                    color: Theme.secondary
                }
            }
            background: Rectangle {
                radius: 11
                color: "transparent"
                FocusRing {
                    control: hide
                }
            }

            T.ToolTip {
                id: tip
                visible: hide.hovered
                delay: 700
                text: Rules.text("banner_hide")
                x: (hide.width - width) / 2
                y: hide.height + 4
                // Kept inside the window.
                margins: 6
                padding: 6
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                contentItem: TextLabel {
                    text: tip.text
                    style: Theme.footnote
                }
                background: Rectangle {
                    radius: 6
                    color: Theme.card
                    border.width: 1
                    border.color: Theme.border
                }
            }
        }
    }
}
