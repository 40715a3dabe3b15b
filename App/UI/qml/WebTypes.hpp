#pragma once

// The embedded web host's types in Nimbra.UI: the page host the web view is wired to, the OAuth
// attempt the OAuth sheet shows, and WebHost, the process-wide part the pages share.

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include "App/UI/WebSheets/OAuthAttempt.hpp"
#include "App/UI/WebSheets/WebPageHost.hpp"

namespace nimbra::ui {

struct WebPageHostType {
    Q_GADGET
    QML_FOREIGN(nimbra::web::WebPageHost)
    QML_NAMED_ELEMENT(WebPageHost)
};

struct OAuthAttemptType {
    Q_GADGET
    QML_FOREIGN(nimbra::web::OAuthAttempt)
    QML_NAMED_ELEMENT(OAuthAttempt)
    QML_UNCREATABLE("made by the sign-in screens")
};

// WebEnvironment as seen from QML.
class WebHostSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(WebHost)
    QML_SINGLETON
    Q_PROPERTY(QString storagePath READ storagePath CONSTANT)
    // The one persistent profile of every page, once the first page made it.
    Q_PROPERTY(QObject* profile READ profile NOTIFY profileChanged)

public:
    explicit WebHostSingleton(QQmlEngine* engine, QObject* parent = nullptr);
    static WebHostSingleton* create(QQmlEngine* engine, QJSEngine*) {
        return new WebHostSingleton(engine);
    }

    QString storagePath() const;
    // Before the first page: the engine's proxy (true when set up), and the engine plugin's
    // folder among this QML engine's import paths.
    Q_INVOKABLE bool prepare();
    QObject* profile() const;
    // The storage name, folder and cache folder of the profile the next page makes.
    Q_INVOKABLE QString profileName() const;
    Q_INVOKABLE QString profileFolder() const;
    Q_INVOKABLE QString profileCacheFolder() const;
    // `cookies`: Nimbra.WebEngine's ProfileCookies, through which the session is cleared.
    Q_INVOKABLE void adoptProfile(QObject* profile, QObject* cookies);

private:
    QQmlEngine* engine_;

signals:
    void profileChanged();
};

}  // namespace nimbra::ui
