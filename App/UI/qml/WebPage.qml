import QtQuick
import QtWebEngine  // qmllint disable import
import Nimbra.UI
import Nimbra.WebEngine

// The web view itself, made only behind WebPageStack's Loader: importing QtWebEngine here is
// what loads the engine. Every decision is WebPageHost's; this file wires the engine's events.
Item {
    id: root
    readonly property alias host: pageHost
    // The address of the page on screen, as it navigates.
    readonly property url address: view.url
    signal redirected(url url)

    function start(url, redirectUri, dashboardPrefix, prefillEmail, externalHost) {
        pageHost.redirectUri = redirectUri
        pageHost.dashboardPrefix = dashboardPrefix
        pageHost.prefillEmail = prefillEmail
        pageHost.externalHost = externalHost
        pageHost.startUrl = url
        const scripts = []
        for (const s of pageHost.userScripts) {
            const script = WebEngine.script()
            script.name = s.name
            script.sourceCode = s.source
            script.injectionPoint = WebEngineScript.DocumentReady
            script.worldId = WebEngineScript.MainWorld
            script.runOnSubframes = false
            scripts.push(script)
        }
        pageHost.profile = root.sharedProfile()
        view.profile = pageHost.profile
        view.userScripts.insert(scripts)
        view.url = url
    }

    // The one persistent profile (cookies, storage, cache) in the application's data folder: made
    // by the first page, kept by WebHost for every later one until the session is cleared, which
    // names a new folder for the next. Each keeps its cache in its own folder.
    Component {
        id: profileMaker
        WebEngineProfile {
            offTheRecord: false
            httpCacheType: WebEngineProfile.DiskHttpCache
            persistentCookiesPolicy: WebEngineProfile.AllowPersistentCookies
        }
    }
    function sharedProfile() {
        if (!WebHost.profile) {
            // Given once, not bound: a clearing renames the folder of the next profile only.
            WebHost.adoptProfile(profileMaker.createObject(null, {
                storageName: WebHost.profileName(),
                persistentStoragePath: WebHost.profileFolder(),
                cachePath: WebHost.profileCacheFolder()
            }), ProfileCookies)
        }
        return WebHost.profile
    }

    WebPageHost {
        id: pageHost
        onRedirected: (url) => root.redirected(url)
        onStartAgain: view.url = pageHost.startUrl
    }

    function pollReady(serial, tries) {
        view.runJavaScript(pageHost.readyScript, function (answer) {
            if (pageHost.readyAnswer(serial, answer === undefined ? null : answer, tries)
                    === WebPageHost.Again)
                readyTimer.schedule(serial, tries + 1)
        })
    }

    Timer {
        id: readyTimer
        property int serial
        property int tries
        interval: pageHost.readyInterval
        function schedule(s, t) {
            serial = s
            tries = t
            restart()
        }
        onTriggered: if (serial === pageHost.navigationSerial) root.pollReady(serial, tries)
    }

    WebEngineView {
        id: view
        objectName: "webView"
        anchors.fill: parent
        settings.unknownUrlSchemePolicy: WebEngineSettings.DisallowUnknownUrlSchemes
        settings.javascriptCanOpenWindows: true
        settings.localContentCanAccessFileUrls: false
        settings.localContentCanAccessRemoteUrls: false

        onNavigationRequested: (request) => {
            if (!pageHost.allowNavigation(request.url, request.isMainFrame, request.navigationType))
                request.reject()
        }
        onNewWindowRequested: (request) => {
            if (pageHost.allowNewWindow(request.requestedUrl, request.userInitiated))
                view.url = request.requestedUrl
        }
        onLoadingChanged: (info) => {
            switch (info.status) {
            case WebEngineView.LoadStartedStatus:
                pageHost.loadStarted()
                break
            case WebEngineView.LoadSucceededStatus:
                if (pageHost.loadSucceeded(info.url)) {
                    if (pageHost.prefillScript !== "")
                        view.runJavaScript(pageHost.prefillScript)
                    root.pollReady(pageHost.navigationSerial, 0)
                }
                break
            case WebEngineView.LoadStoppedStatus:
                pageHost.loadFailed(info.url, info.errorDomain, info.errorCode, info.errorString, true)
                break
            case WebEngineView.LoadFailedStatus:
                pageHost.loadFailed(info.url, info.errorDomain, info.errorCode, info.errorString, false)
                break
            }
        }
    }
}
