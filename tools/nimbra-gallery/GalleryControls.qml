import QtQuick
import Nimbra.Design

// Buttons, segmented pickers, a group card with its header and footer, badges and loading
// placeholders.
Column {
    width: 340
    spacing: 12
    AccentButton { width: parent.width; text: "Connect" }
    AccentButton { width: parent.width; text: "Connect (pressed)"; down: true }
    Row {
        spacing: 10
        AccentButton { compact: true; text: "Renew" }
        AccentButton { compact: true; text: "Pressed"; down: true }
    }
    Row {
        spacing: 10
        AccentButton { compact: true; text: "Hovered"; showHovered: true }
        AccentButton { compact: true; text: "Disabled"; enabled: false }
    }
    TintButton { width: parent.width; text: "Top up balance" }
    TintButton { width: parent.width; text: "Top up balance (hovered)"; showHovered: true }
    NeutralButton { width: parent.width; text: "Sign out" }
    NeutralButton { width: parent.width; text: "Sign out (hovered)"; showHovered: true }
    NeutralButton { width: parent.width; text: "Sign out (pressed)"; down: true }
    NeutralButton { width: parent.width; text: "Sign out (disabled)"; enabled: false }
    // Keyboard focus: the ring.
    NeutralButton {
        width: parent.width
        text: "Sign out (focused)"
        Component.onCompleted: forceActiveFocus(Qt.TabFocusReason)
    }
    NeutralButton { width: parent.width; text: "Delete account"; destructive: true }
    Row {
        spacing: 12
        TextButton { text: "Unlink"; color: Theme.error }
        TextButton { text: "Pressed"; down: true }
        NeutralCapsuleButton { text: "Details" }
        NeutralCapsuleButton { text: "Pressed"; down: true }
        NeutralCapsuleButton { text: "Hovered"; showHovered: true }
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
