import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design
import Nimbra.UI

// One OAuth sign-in or registration attempt (an OAuthAttempt) in a sheet: the brand loader while
// the site's pages are prepared, then the page; the intercepted redirect goes to the attempt,
// which ends with a code or a cancel. The header's button (and Escape) cancels.
ModalSheet {
    id: sheet
    objectName: "oauthSheet"

    property var attempt: null

    preferredWidth: Theme.size420
    preferredHeight: Theme.size320 * 2
    fill: Theme.bg
    closeOnScrim: false
    accessibleName: attempt ? attempt.domain : ""
    shown: !!attempt
    onClosed: if (attempt) attempt.cancel()
    onAttemptChanged: if (attempt) attempt.start()
    Component.onCompleted: if (attempt) attempt.start()

    content: Item {
        WebSheetHeader {
            id: header
            width: parent.width
            domainObjectName: "oauthSheetDomain"
            buttonObjectName: "oauthSheetCancel"
            text: sheet.attempt ? sheet.attempt.domain : ""
            onDone: if (sheet.attempt) sheet.attempt.cancel()
        }
        BrandLoader {
            objectName: "oauthSheetLoader"
            anchors.centerIn: pageStack
            size: Theme.size44 * 2 + Theme.size4
            visible: !pageStack.visible
        }
        WebPageStack {
            id: pageStack
            objectName: "oauthSheetPage"
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            visible: !!sheet.attempt && sheet.attempt.startUrl.toString() !== ""
            url: visible ? sheet.attempt.startUrl : ""
            redirectUri: sheet.attempt ? sheet.attempt.redirectUri : ""
            dashboardPrefix: sheet.attempt ? sheet.attempt.dashboardPrefix : ""
            prefillEmail: sheet.attempt ? sheet.attempt.prefillEmail : ""
            onRedirected: (url) => { if (sheet.attempt) sheet.attempt.handleRedirect(url) }
        }
    }
}
