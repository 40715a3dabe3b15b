import QtQuick
import Nimbra.Design
import Nimbra.UI

// The plan in force: its card, a scheduled cancellation's note, the store or upgrade section,
// and the way to the cancellation screen.
RefreshableFlickable {
    id: view
    objectName: "ActivePlanView"

    required property var model
    property var home
    property var appState
    property var navigation

    scrollBar: true
    clip: true
    contentWidth: width
    contentHeight: column.height
    onRefresh: view.model.refresh()

    Connections {
        target: view.model
        function onChanged() {
            if (!view.model.refreshing)
                view.refreshing = false;
        }
    }

    Column {
        id: column
        width: Math.min(view.width - 2 * Theme.space16, Theme.size560)
        x: (view.width - width) / 2
        topPadding: Theme.space8

        GroupCard {
            objectName: "planCard"
            Column {
                padding: Theme.space16
                Item {
                    width: parent.width - 2 * Theme.space16
                    height: Math.max(Theme.size44, titles.implicitHeight)
                    Icon {
                        id: phone
                        anchors.verticalCenter: parent.verticalCenter
                        name: "solar-iphone"
                        size: Theme.size44
                        color: Theme.secondary
                    }
                    Column {
                        id: titles
                        anchors.left: phone.right
                        anchors.leftMargin: Theme.space12
                        anchors.right: badge.left
                        anchors.rightMargin: Theme.space12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Theme.space3
                        TextLabel {
                            objectName: "planSubtitle"
                            visible: text !== ""
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: view.model.card.subtitle ?? ""
                            style: Theme.subheadline
                            color: Theme.secondary
                        }
                        TextLabel {
                            objectName: "planTitle"
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: view.model.card.title ?? ""
                            style: Theme.title2
                            semibold: true
                        }
                    }
                    StatusBadge {
                        id: badge
                        objectName: "planBadge"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        serviceStatus: view.model.card.onHold ? "" : (view.model.card.status ?? "")
                        text: view.model.card.onHoldText ?? ""
                        color: Rules.badgeColor(Rules.Cancelled)
                    }
                }
                Item {
                    width: 1
                    height: Theme.space14
                }
                RowDivider {
                    width: parent.width - 2 * Theme.space16
                }
                Item {
                    width: 1
                    height: Theme.space14
                }
                Repeater {
                    model: view.model.card.rows ?? []
                    delegate: Item {
                        id: line
                        required property var modelData
                        width: parent.width - 2 * Theme.space16
                        height: Math.max(label.implicitHeight, value.implicitHeight) + (modelData.spaced ? Theme.space8 : 0)
                        TextLabel {
                            id: label
                            y: line.modelData.spaced ? Theme.space8 : 0
                            width: Math.min(implicitWidth, line.width / 2)
                            wrapMode: Text.Wrap
                            text: line.modelData.label
                            style: Theme.subheadline
                            color: Theme.secondary
                        }
                        TextLabel {
                            id: value
                            y: label.y
                            anchors.right: parent.right
                            width: Math.min(implicitWidth, line.width - label.width - Theme.space12)
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignRight
                            text: line.modelData.value
                            style: Theme.subheadline
                        }
                    }
                }
            }
        }

        SectionFooter {
            objectName: "cancelScheduledNote"
            visible: view.model.cancellationScheduled
            text: Texts.get("cancel_scheduled_note")
        }

        PlanStoreSection {
            width: parent.width
            model: view.model
            home: view.home
            appState: view.appState
        }

        Item {
            visible: view.model.showsCancelLink
            width: 1
            height: Theme.space22
        }
        ButtonBase {
            objectName: "planCancelLink"
            visible: view.model.showsCancelLink
            width: parent.width
            implicitHeight: Theme.size44 + Theme.size4
            kind: ButtonStyle.Neutral
            restFill: Theme.card
            color: Theme.error
            text: Texts.get("plan_cancel")
            onClicked: view.navigation.show(MainNavigation.ProfileScreen.Cancel)
        }
        TabContentBottomPad {}
    }
}
