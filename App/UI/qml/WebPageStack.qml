import QtQuick
import Nimbra.Design
import Nimbra.UI

// The embedded page with its loading placeholder. The web engine is not loaded until a page is
// first shown: the view lives in WebPage.qml, behind this Loader, and the engine's proxy is set
// up just before it.
Item {
    id: stack
    property url url
    property string redirectUri
    property string dashboardPrefix
    property string prefillEmail
    property string externalHost
    // The web view's host once loaded (the page's rules and ready state).
    readonly property var host: page.item ? page.item.host : null  // qmllint disable type
    readonly property bool ready: !!host && host.ready
    // The address of the page on screen; the one asked for until the view has one.
    readonly property url address: page.item && page.item.address.toString() !== ""  // qmllint disable type
                                   ? page.item.address : stack.url  // qmllint disable type
    signal redirected(url url)

    // A new page asked for while one is shown starts afresh, with its own rules and ready check
    // (once the request's other properties have followed the address).
    onUrlChanged: if (page.item) Qt.callLater(stack.restart)  // qmllint disable type
    function restart() {
        page.active = false
        page.active = Qt.binding(() => stack.url.toString() !== "" && stack.engineSetUp())
    }

    // The engine's proxy before the engine starts; pages go direct when it cannot be set up.
    function engineSetUp() {
        WebHost.prepare()
        return true
    }

    Loader {
        id: page
        anchors.fill: parent
        opacity: stack.ready ? 1 : 0
        active: stack.url.toString() !== "" && stack.engineSetUp()  // qmllint disable type
        source: "WebPage.qml"
        onLoaded: {
            item.redirected.connect(stack.redirected)  // qmllint disable type
            item.start(stack.url, stack.redirectUri, stack.dashboardPrefix, stack.prefillEmail,
                       stack.externalHost)
        }
    }

    // The preloader, until the page is ready (again at each new navigation).
    Rectangle {
        objectName: "webPreloader"
        anchors.fill: parent
        color: Theme.bg
        visible: !stack.ready
        Column {
            anchors.centerIn: parent
            spacing: Theme.space16 + Theme.space2
            BrandLoader {
                anchors.horizontalCenter: parent.horizontalCenter
                size: Theme.size44 * 2 + Theme.size4
            }
            TextLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                text: Texts.get("session_checking")
                style: Theme.subheadline
                color: Theme.secondary
            }
        }
    }
}
