import QtQuick
import Nimbra.Design

// Every icon, tinted, and the ones drawn as they are.
Column {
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
    Icon { name: "logo-full"; template: false; width: 190; height: 44 }
}
