import QtQuick
import Nimbra.Design
import Nimbra.UI

// The account section: who is signed in, the balance with its top-up, and sign-out behind a
// confirmation. Everything shown is the model's; this only draws it.
Item {
    id: view
    objectName: "ProfileView"

    property var appState
    property var home
    property var navigation
    property real topInset: 0
    readonly property var model: home.makeProfileView(view)
    property bool showLogoutConfirm: false

    Component.onCompleted: model.appear()

    RefreshableFlickable {
        id: flick
        objectName: "profileScroll"
        anchors.fill: parent
        anchors.topMargin: view.topInset
        scrollBar: true
        clip: true
        contentWidth: width
        contentHeight: column.height
        onRefresh: view.model.refresh()

        Connections {
            target: view.model
            function onChanged() {
                if (!view.model.refreshing)
                    flick.refreshing = false;
            }
        }

        Column {
            id: column
            width: Math.min(flick.width - 2 * Theme.space16, Theme.size560)
            x: (flick.width - width) / 2

            // ---- header ----
            Column {
                width: parent.width
                topPadding: Theme.space8
                bottomPadding: Theme.space24
                spacing: Theme.space10

                Rectangle {
                    objectName: "profileAvatar"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Theme.size50 * 2
                    height: width
                    radius: width / 2
                    Accessible.ignored: true
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop {
                            position: 0
                            color: Theme.gradientStart
                        }
                        GradientStop {
                            position: 1
                            color: Theme.gradientEnd
                        }
                    }
                    TextLabel {
                        anchors.centerIn: parent
                        text: view.model.initials
                        font.pixelSize: Theme.size38
                        semibold: true
                        color: Theme.bg
                        Accessible.ignored: true
                    }
                }
                Column {
                    width: parent.width
                    spacing: Theme.space2
                    Accessible.role: Accessible.StaticText
                    Accessible.name: view.model.name + ", " + view.model.email
                    TextLabel {
                        objectName: "profileName"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: view.model.name
                        style: Theme.title2
                        semibold: true
                        Accessible.ignored: true
                    }
                    TextLabel {
                        objectName: "profileEmail"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        text: view.model.email
                        style: Theme.subheadline
                        color: Theme.secondary
                        Accessible.ignored: true
                    }
                }
            }

            // ---- balance ----
            Rectangle {
                objectName: "balanceCard"
                visible: view.model.showsBalanceCard
                width: parent.width
                height: Math.max(Theme.size44, balanceTexts.implicitHeight) + 2 * Theme.space14
                radius: Theme.radius14
                color: Theme.card

                Icon {
                    id: wallet
                    x: Theme.space16
                    anchors.verticalCenter: parent.verticalCenter
                    name: "solar-wallet"
                    size: Theme.size44
                    color: Theme.secondary
                }
                Column {
                    id: balanceTexts
                    anchors.left: wallet.right
                    anchors.leftMargin: Theme.space12
                    anchors.right: topUp.visible ? topUp.left : parent.right
                    anchors.rightMargin: topUp.visible ? Theme.space12 : Theme.space16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.space2
                    Accessible.role: Accessible.StaticText
                    Accessible.name: Texts.get("balance_label") + ": " + view.model.mainBalance + (view.model.otherBalances !== "" ? ", " + view.model.otherBalances : "")
                    TextLabel {
                        width: parent.width
                        text: Texts.get("balance_label")
                        style: Theme.footnote
                        color: Theme.secondary
                        elide: Text.ElideRight
                        Accessible.ignored: true
                    }
                    // The further balances share the first one's baseline, wrapping below it
                    // when the row runs out of room.
                    Flow {
                        width: parent.width
                        spacing: Theme.space8
                        TextLabel {
                            id: mainBalance
                            objectName: "profileMainBalance"
                            text: view.model.mainBalance
                            style: Theme.title2
                            semibold: true
                            Accessible.ignored: true
                        }
                        TextLabel {
                            objectName: "profileOtherBalances"
                            visible: text !== ""
                            width: Math.min(implicitWidth, parent.width)
                            wrapMode: Text.Wrap
                            text: view.model.otherBalances
                            style: Theme.subheadline
                            color: Theme.secondary
                            topPadding: large.ascent - small.ascent
                            Accessible.ignored: true
                        }
                    }
                }
                AccentButton {
                    id: topUp
                    objectName: "topUpButton"
                    visible: view.model.showsTopup
                    compact: true
                    height: Theme.size34 + Theme.size2
                    anchors.right: parent.right
                    anchors.rightMargin: Theme.space16
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: Theme.space14
                    rightPadding: Theme.space14
                    text: Texts.get("btn_topup")
                    onClicked: view.navigation.show(MainNavigation.ProfileScreen.Topup)
                }
            }

            FontMetrics {
                id: large
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title2
                font.weight: Font.DemiBold
            }
            FontMetrics {
                id: small
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }

            SectionFooter {
                objectName: "profileStaleNote"
                visible: view.model.offline
                text: Texts.get("profile_stale_note")
            }

            Item {
                width: 1
                height: Theme.space22
            }
            NeutralButton {
                objectName: "logoutButton"
                width: parent.width
                destructive: true
                fill: Theme.card
                text: Texts.get("logout")
                onClicked: view.showLogoutConfirm = true
            }
            TabContentBottomPad {}
        }
    }

    ModalSheet {
        id: confirm
        objectName: "logoutConfirm"
        shown: view.showLogoutConfirm
        onClosed: view.showLogoutConfirm = false
        fill: Theme.bg
        padding: Theme.space24
        accessibleName: Texts.get("logout_confirm_title")

        content: Column {
            spacing: Theme.space12
            Accessible.role: Accessible.Dialog
            Accessible.name: Texts.get("logout_confirm_title")
            Accessible.description: Texts.get("logout_confirm_text")

            TextLabel {
                width: parent.width
                text: Texts.get("logout_confirm_title")
                style: Theme.headline
                semibold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.Heading
            }
            TextLabel {
                width: parent.width
                text: Texts.get("logout_confirm_text")
                style: Theme.body
                color: Theme.secondary
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Item {
                width: 1
                height: Theme.size4
            }
            NeutralButton {
                objectName: "logoutConfirmYes"
                width: parent.width
                destructive: true
                text: Texts.get("logout")
                onClicked: {
                    view.showLogoutConfirm = false;
                    view.model.logout();
                }
            }
            NeutralButton {
                objectName: "logoutConfirmNo"
                focus: true
                width: parent.width
                text: Texts.get("btn_cancel")
                onClicked: view.showLogoutConfirm = false
            }
        }
    }
}
