import QtQuick
import Nimbra.Design
import Nimbra.UI

// The account's plan: the active plan, the plan waiting for payment, the catalogue, a skeleton
// while the first load runs, or, when that load failed with nothing known, the way to try again.
// Which one is the model's choice; this only draws it.
Item {
    id: screen
    objectName: "SubscriptionScreen"

    property var appState
    property var home
    property var navigation
    property real topInset: 0
    // Pushed over a section, it offers the way back.
    property bool backButton: false
    readonly property var model: home.makeSubscriptionScreen(screen)

    Component.onCompleted: model.appear()

    Rectangle {
        anchors.fill: parent
        color: Theme.bg
    }

    Column {
        id: header
        x: Math.max(Theme.space16, (screen.width - Theme.size560) / 2)
        y: screen.topInset
        width: Math.min(screen.width - 2 * Theme.space16, Theme.size560)
        topPadding: Theme.space8

        TextButton {
            objectName: "backButton"
            visible: screen.backButton
            text: "‹ " + Texts.get("btn_back")
            onClicked: screen.navigation.pop()
        }
        TextLabel {
            objectName: "subscriptionTitle"
            width: parent.width
            text: Texts.get("tab_subs")
            style: Theme.title2
            semibold: true
            wrapMode: Text.Wrap
            bottomPadding: Theme.space4
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Loader {
        id: body
        anchors.fill: parent
        anchors.topMargin: header.y + header.height
        sourceComponent: {
            switch (screen.model.shows) {
            case SubscriptionScreenModel.Shows.Active:
                return active;
            case SubscriptionScreenModel.Shows.Unpaid:
                return unpaid;
            case SubscriptionScreenModel.Shows.Paywall:
                return paywall;
            case SubscriptionScreenModel.Shows.LoadFailed:
                return failed;
            default:
                return skeleton;
            }
        }
    }

    Component {
        id: active
        ActivePlanView {
            model: screen.model
            home: screen.home
            appState: screen.appState
            navigation: screen.navigation
        }
    }
    Component {
        id: unpaid
        UnpaidPlanView {
            model: screen.model
        }
    }
    Component {
        id: paywall
        PaywallView {
            model: screen.model
            home: screen.home
            appState: screen.appState
            startNow: false
        }
    }
    Component {
        id: skeleton
        Flickable {
            objectName: "subscriptionSkeleton"
            contentWidth: width
            contentHeight: skeletonCard.height + Theme.space6
            boundsBehavior: Flickable.StopAtBounds
            SkeletonCard {
                id: skeletonCard
                x: Math.max(Theme.space16, (parent.width - Theme.size560) / 2)
                y: Theme.space6
                width: Math.min(parent.width - 2 * Theme.space16, Theme.size560)
                rows: 3
            }
        }
    }
    Component {
        id: failed
        Item {
            objectName: "subscriptionLoadFailed"
            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width - 2 * Theme.space28, Theme.size420)
                spacing: Theme.space12
                EmptyState {
                    icon: "wifi.exclamationmark"
                    title: Texts.get("subs_load_failed_title")
                    text: Texts.get("subs_load_failed_text")
                }
                AccentButton {
                    objectName: "retryButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    compact: true
                    text: Texts.get("btn_retry")
                    onClicked: screen.model.retry()
                }
            }
        }
    }
}
