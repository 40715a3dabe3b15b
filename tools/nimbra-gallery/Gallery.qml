import QtQuick
import Nimbra.Design

// Every component in every state, effects at fixed times.
Window {
    id: window
    width: 1560
    height: 1660
    color: Theme.bg
    title: "Nimbra design gallery"

    // The first frame shows the title and the palette; the sections are built after it, a slice
    // between frames where the engine has an incubation controller, so the window shows at once and
    // fills in. `complete` says every section is there.
    property bool building: false
    readonly property bool complete: [controls, banners, feedback, icons, connect]
        .every(section => section.status === Loader.Ready)
    onAfterAnimating: if (!building) building = true

    component Caption: TextLabel {
        style: Theme.footnote
        color: Theme.dim
    }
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
                    sourceComponent: Column {
                        width: 340
                        spacing: 12
                        AccentButton { width: parent.width; text: "Connect" }
                        AccentButton { width: parent.width; text: "Connect (pressed)"; down: true }
                        Row {
                            spacing: 10
                            AccentButton { compact: true; text: "Renew" }
                            AccentButton { compact: true; text: "Pressed"; down: true }
                        }
                        TintButton { width: parent.width; text: "Top up balance" }
                        NeutralButton { width: parent.width; text: "Sign out" }
                        NeutralButton { width: parent.width; text: "Sign out (pressed)"; down: true }
                        NeutralButton { width: parent.width; text: "Delete account"; destructive: true }
                        Row {
                            spacing: 12
                            TextButton { text: "Unlink"; color: Theme.error }
                            TextButton { text: "Pressed"; down: true }
                            NeutralCapsuleButton { text: "Details" }
                            NeutralCapsuleButton { text: "Pressed"; down: true }
                        }
                        PillSegments { width: parent.width; options: ["Month", "Year", "Two years"]; selection: "Year" }
                        PillSegments { width: parent.width; options: ["A", "B"]; selection: "none" }
                        SectionHeader { width: parent.width; text: "Subscription" }
                        GroupCard {
                            width: parent.width
                            Item {
                                height: 44
                                TextLabel { x: 16; anchors.verticalCenter: parent.verticalCenter; text: "Plan" }
                                RowChevron { anchors.right: parent.right; anchors.rightMargin: 16; anchors.verticalCenter: parent.verticalCenter }
                            }
                            RowDivider { indent: 16 }
                            Item {
                                height: 44
                                TextLabel { x: 16; anchors.verticalCenter: parent.verticalCenter; text: "Status" }
                                StatusBadge { anchors.right: parent.right; anchors.rightMargin: 16; anchors.verticalCenter: parent.verticalCenter; serviceStatus: "active" }
                            }
                        }
                        SectionFooter { width: parent.width; text: "A footer note long enough to wrap onto a second line of its own." }
                        Flow {
                            width: parent.width
                            spacing: 6
                            Repeater {
                                model: ["active", "pending", "cancelled", "suspended", "Active"]
                                StatusBadge { required property string modelData; serviceStatus: modelData }
                            }
                            Repeater {
                                model: ["paid", "pending", "cancelled", "refunded", "void"]
                                StatusBadge { required property string modelData; invoiceStatus: modelData }
                            }
                        }
                        SkeletonCard { width: parent.width; rows: 3 }
                        ShimmerBar { width: parent.width }
                        ShimmerBar { width: parent.width; fraction: 0.4 }
                    }
                }

                Section {
                    id: banners
                    width: 380
                    sourceComponent: Column {
                        width: 380
                        spacing: 12
                        HomeBanner { width: parent.width; icon: "sf:exclamationmark.triangle"; title: "Subscription ends in 3 days"; subtitle: "Renew to stay protected"; accent: 0; actionTitle: "Renew" }
                        HomeBanner { width: parent.width; icon: "sf:wifi.exclamationmark"; title: "Could not connect"; subtitle: "The server did not answer"; accent: 1; actionTitle: "Retry"; actionNeutral: true }
                        HomeBanner { width: parent.width; icon: "sf:creditcard"; title: "Invoice awaiting payment"; subtitle: "12.00 USD"; accent: 2; actionTitle: "Pay"; secondaryTitle: "Cancel"; hasSecondaryAction: true }
                        HomeBanner { width: parent.width; icon: "sf:info.circle"; title: "Second row, primary only"; subtitle: "No secondary action"; accent: 2; actionTitle: "Pay"; secondaryTitle: "Cancel" }
                        HomeBanner { width: parent.width; icon: "solar-shield"; title: "No buttons"; subtitle: "Nothing to do here"; accent: 2 }
                        ServerBannerCard { width: parent.width; banner: Rules.serverBanner("promo", "update", "Spring sale: 40 % off", "Only until Sunday.", "See plans", true) }
                        ServerBannerCard { width: parent.width; banner: Rules.serverBanner("info", "tariffs", "New plans", "", "Plans", true) }
                        ServerBannerCard { width: parent.width; banner: Rules.serverBanner("warning", "url", "Maintenance tonight", "Frankfurt restarts 02:00–03:00 UTC.", "Details", false) }
                        ServerBannerCard { width: parent.width; banner: Rules.serverBanner("info", "none", "A title alone, long enough to wrap onto a second line", "", "Ignored", true) }
                    }
                }

                Section {
                    id: feedback
                    width: 340
                    sourceComponent: Column {
                        width: 340
                        spacing: 8
                        Repeater {
                            model: 4
                            Item {
                                required property int index
                                width: 340
                                height: 76
                                ToastOverlay {
                                    anchors.fill: parent
                                    shown: true
                                    toastKind: index
                                    toastText: ["Copied", "Reconnecting…", "Kill switch is off",
                                        "Could not reach the server, please check the connection and try again later"][index]
                                }
                            }
                        }
                        Row {
                            spacing: 16
                            BrandLoader { size: 112 }
                            NeutralSpinner { size: 24; anchors.verticalCenter: parent.verticalCenter }
                        }
                        EmptyState { width: 340; icon: "solar-devices"; title: "No devices"; text: "Devices you sign in on appear here." }
                        Row {
                            spacing: 12
                            FlagCircle { size: 36; country: "PL" }
                            FlagCircle { size: 36; country: "pt" }
                            FlagCircle { size: 36; country: "us" }
                            FlagCircle { size: 36; country: "fi" }
                            FlagCircle { size: 36; country: "ru" }
                            FlagCircle { size: 36; country: "fr" }
                            FlagCircle { size: 36; country: "de" }
                            FlagCircle { size: 36 }
                        }
                    }
                }

                Section {
                    id: icons
                    width: 360
                    sourceComponent: Column {
                        width: 360
                        spacing: 12
                        Caption { text: "Icons" }
                        Flow {
                            width: parent.width
                            spacing: 10
                            Repeater {
                                model: ["solar-bell", "solar-card", "solar-chart", "solar-devices",
                                    "solar-global", "solar-history", "solar-iphone", "solar-power",
                                    "solar-question-circle", "solar-settings", "solar-shield",
                                    "solar-shield-check", "solar-split", "solar-tuning",
                                    "solar-user-circle", "solar-verified-check", "solar-wallet",
                                    "arrow.clockwise", "arrow.down.circle", "arrow.down.to.line",
                                    "arrow.triangle.2.circlepath", "arrow.up.forward.square", "bell",
                                    "bell.badge", "calendar", "checkmark", "checkmark.circle",
                                    "chevron.down", "chevron.right", "chevron.up.chevron.down", "clock",
                                    "creditcard", "doc.text", "exclamationmark.circle",
                                    "exclamationmark.triangle", "gearshape", "gift", "info.circle",
                                    "lock.fill", "lock.shield", "lock.shield.fill", "minus.circle.fill",
                                    "plus.circle", "slider.horizontal.3", "tag", "wifi.exclamationmark",
                                    "xmark"]
                                Icon { required property string modelData; name: modelData; size: 22; color: Theme.lighter }
                            }
                        }
                        Row {
                            spacing: 10
                            Repeater {
                                model: ["LogoIcon", "MenuBarIcon", "MenuBarIconOff"]
                                Icon { required property string modelData; name: modelData; size: 36; template: false }
                            }
                        }
                        Icon { name: "logo-full"; template: false; width: 190; height: 44; sourceSize: Qt.size(380, 88) }
                    }
                }
            }

            Section {
                id: connect
                sourceComponent: Column {
                    spacing: 20
                    Caption { text: "Connect control: connected at 1.2 s, connecting, switching with a refused press" }
                    Row {
                        spacing: 24
                        Item {
                            width: 290.304; height: 290.304; clip: true
                            AuraBreathLayer { anchors.centerIn: parent; elapsed: 1.2 }
                            WaveBand { anchors.centerIn: parent; elapsed: 1.2 - 0.168; period: 5.4 }
                            WaveBand { anchors.centerIn: parent; elapsed: 1.2 - 0.9; period: 7.9; echo: true }
                            ButtonGlow { anchors.centerIn: parent; alpha: 0.55; spread: 1.65 }
                            Rectangle { anchors.centerIn: parent; width: 202.176; height: width; radius: width / 2
                                        antialiasing: true; color: Theme.card; border.color: Theme.tint }
                        }
                        Item {
                            width: 290.304; height: 290.304; clip: true
                            ButtonGlow { anchors.centerIn: parent; alpha: 0.3; spread: 0.65 }
                            Rectangle { anchors.centerIn: parent; width: 202.176; height: width; radius: width / 2
                                        antialiasing: true; color: Theme.card; border.color: Theme.tint }
                        }
                        Item {
                            width: 290.304; height: 290.304
                            Rectangle { anchors.centerIn: parent; width: 259.2; height: width; radius: width / 2
                                        antialiasing: true; color: "transparent"
                                        border.color: Theme.ringTrack; border.width: 3.888 }
                            SpinningArc { anchors.centerIn: parent }
                            ConnectPressScale {
                                anchors.centerIn: parent; width: 202.176; height: width; pressed: true
                                transform: ShakeEffect { shakes: 0.125 }
                                Rectangle { anchors.fill: parent; radius: width / 2; antialiasing: true
                                            color: Theme.card; border.color: Theme.error; border.width: 1.5 }
                            }
                        }
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 6
                            TextLabel { text: "Connecting"; color: Theme.tint }
                            BlinkingDots { anchors.verticalCenter: parent.verticalCenter; color: Theme.tint }
                        }
                    }
                }
            }
        }
    }
}
