import QtQuick
import Nimbra.Design

// Toasts of each kind, loaders, the empty state and flags.
Column {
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
                toastColor: Rules.toastColor([Rules.Success, Rules.Info, Rules.Warning, Rules.Error][index])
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
    Caption {
        width: 340; wrapMode: Text.WordWrap
        text: "Built-in flags of six countries; \"de\" has none, so it and no country show the globe"
    }
}
