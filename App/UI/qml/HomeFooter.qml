import QtQuick
import Nimbra.Design
import Nimbra.UI

// The footer under the status: the plan half and the devices half, each opening its account
// screen, with a thin divider between them. The values shimmer while nothing is known yet.
Item {
    id: footer
    objectName: "homeFooter"

    required property HomeBannerModel banners

    implicitHeight: Math.max(plan.implicitHeight, devices.implicitHeight)

    component Half: ButtonBase {
        id: half
        property string iconName
        property string caption
        property string value
        property string valueA11y
        property color valueColor: Theme.text
        property real shimmerWidth: 92
        property bool loading: false

        implicitHeight: Math.max(56, row.implicitHeight + 32)
        kind: ButtonStyle.Ghost
        radius: Theme.radius12
        returnClicks: true
        Accessible.role: Accessible.Button
        Accessible.name: caption + ": " + valueA11y
        contentItem: Item {
            Row {
                id: row
                x: 16
                width: parent.width - 32
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.space10

                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: half.iconName
                    size: Theme.icon32
                    color: Theme.secondary
                }
                Column {
                    id: texts
                    anchors.verticalCenter: parent.verticalCenter
                    width: row.width - 42
                    spacing: Theme.space3

                    TextLabel {
                        width: texts.width
                        text: half.caption
                        style: Theme.caption
                        color: Theme.secondary
                        maximumLineCount: 1
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: Math.max(1, Math.floor(Theme.caption * 0.4))
                        Accessible.ignored: true
                    }
                    Item {
                        width: texts.width
                        height: value.height
                        visible: !half.loading
                        TextLabel {
                            id: value
                            width: parent.width
                            text: half.value
                            style: Theme.subheadline
                            semibold: true
                            color: half.valueColor
                            maximumLineCount: 1
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: Math.max(1, Math.floor(Theme.subheadline * 0.4))
                            Accessible.ignored: true
                        }
                    }
                    Item {
                        width: half.shimmerWidth
                        height: Theme.size16
                        visible: half.loading
                        ShimmerBar {
                            y: 4
                            width: half.shimmerWidth
                            implicitHeight: Theme.size12
                        }
                    }
                }
            }
        }
    }

    Half {
        id: plan
        objectName: "footerPlan"
        width: (footer.width - 1) / 2
        height: footer.height
        iconName: footer.banners.planIcon
        caption: footer.banners.planCaption
        value: footer.banners.planValue
        valueA11y: footer.banners.planA11yLabel
        shimmerWidth: 92
        loading: footer.banners.footerLoading
        onClicked: footer.banners.openPlan()
    }
    Rectangle {
        objectName: "footerDivider"
        x: plan.width
        anchors.verticalCenter: parent.verticalCenter
        width: 1
        height: Theme.size34
        color: Qt.rgba(1, 1, 1, 0.22)
    }
    Half {
        id: devices
        objectName: "footerDevices"
        x: plan.width + 1
        width: (footer.width - 1) / 2
        height: footer.height
        iconName: "solar-iphone"
        caption: footer.banners.devicesCaption
        value: footer.banners.devicesValue
        valueA11y: footer.banners.devicesA11yLabel
        valueColor: footer.banners.devicesOverLimit ? Theme.error : Theme.text
        shimmerWidth: 52
        loading: footer.banners.footerLoading
        onClicked: footer.banners.openDevices()
    }
}
