import QtQuick
import Nimbra.Design

// Every component in every state, effects at fixed times.
Window {
    id: window
    width: 1560
    height: 2120
    color: Theme.bg
    title: "Nimbra design gallery"

    // The first frame shows the title and the palette; the sections, each in its own file, are
    // loaded and built after it, a slice between frames where the engine has an incubation
    // controller, so the window shows at once and fills in. `complete` says every section is there.
    property bool building: false
    readonly property bool complete: [controls, banners, feedback, icons, connect]
        .every(section => section.status === Loader.Ready)
    onAfterAnimating: if (!building) building = true

    component Section: Loader {
        asynchronous: true
        active: window.building
    }

    Flickable {
        anchors.fill: parent
        contentWidth: page.width + 48
        contentHeight: page.height + 48

        Column {
            id: page
            x: 24
            y: 20
            spacing: 20

            TextLabel {
                text: "Nimbra design gallery"
                style: Theme.title2
                semibold: true
            }

            // The palette by role.
            Flow {
                width: 1500
                spacing: 8
                Repeater {
                    model: ["bg", "card", "cardPressed", "inner", "border", "inputBorder",
                        "segmentActive", "neutralAlt", "ringTrack", "text", "secondary", "dim",
                        "light", "lighter", "emptyIcon", "tint", "gradientStart", "gradientEnd",
                        "warning", "error", "unreadDot", "glassFill"]
                    Column {
                        required property string modelData
                        spacing: 3
                        Rectangle {
                            width: 60
                            height: 26
                            radius: 6
                            color: Theme[modelData]
                            border.color: Theme.border
                        }
                        Caption { text: modelData }
                    }
                }
            }

            Row {
                spacing: 28

                Section {
                    id: controls
                    width: 340
                    source: "GalleryControls.qml"
                }

                Section {
                    id: banners
                    width: 380
                    source: "GalleryBanners.qml"
                }

                Section {
                    id: feedback
                    width: 340
                    source: "GalleryFeedback.qml"
                }

                Section {
                    id: icons
                    width: 360
                    source: "GalleryIcons.qml"
                }
            }

            Section {
                id: connect
                source: "GalleryConnect.qml"
            }
        }
    }
}
