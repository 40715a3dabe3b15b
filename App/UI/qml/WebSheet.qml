import QtQuick
import QtQuick.Controls.Basic
import Nimbra.Design

// One page of the account site in a sheet (any WebSheetRequest). Open while the request has an
// id; the header's button and Escape are the done action.
ModalSheet {
    id: sheet
    objectName: "webSheet"

    // {id, url, domainLabel, prefillEmail, title, externalHost}; empty when none.
    property var request: ({})
    // Shown in the header in place of the request's title or domain when not empty.
    property string headerText
    // The address of the page on screen, as it navigates; empty while hidden.
    readonly property url pageAddress: loadedContent ? loadedContent.pageAddress : ""  // qmllint disable type
    signal done

    preferredWidth: Theme.size420
    preferredHeight: Theme.size320 * 2
    fill: Theme.bg
    closeOnScrim: false
    accessibleName: request && request.title ? request.title
                    : request && request.domainLabel ? request.domainLabel : ""

    readonly property bool wanted: !!request && !!request.id
    shown: wanted
    // Escape is the done action too.
    onClosed: if (wanted) done()

    content: Item {
        readonly property url pageAddress: pageStack.address
        WebSheetHeader {
            id: header
            width: parent.width
            objectName: "webSheetHeader"
            // The label shows the title when the request has one.
            domainObjectName: sheet.request && sheet.request.title ? "webSheetTitle" : "webSheetDomain"
            buttonObjectName: "webSheetDone"
            text: sheet.headerText !== "" ? sheet.headerText
                  : sheet.request && sheet.request.title ? sheet.request.title
                  : sheet.request && sheet.request.domainLabel ? sheet.request.domainLabel : ""
            onDone: sheet.done()
        }
        WebPageStack {
            id: pageStack
            objectName: "webSheetPage"
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            url: sheet.request && sheet.request.url ? sheet.request.url : ""
            prefillEmail: sheet.request && sheet.request.prefillEmail ? sheet.request.prefillEmail : ""
            externalHost: sheet.request && sheet.request.externalHost ? sheet.request.externalHost : ""
        }
    }
}
