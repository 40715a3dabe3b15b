import QtQuick
import Nimbra.Design
import Nimbra.UI

// An account without a plan in force: the catalogue with its purchase block.
RefreshableFlickable {
    id: view
    objectName: "PaywallView"

    required property var model
    property var home
    property var appState
    property bool startNow: false

    scrollBar: true
    clip: true
    contentWidth: width
    contentHeight: column.height
    // The catalogue first, then the rest of the account.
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

        CatalogPurchaseBlock {
            width: parent.width
            home: view.home
            appState: view.appState
            showsTrial: true
            startNow: view.startNow
        }
        TabContentBottomPad {}
    }
}
