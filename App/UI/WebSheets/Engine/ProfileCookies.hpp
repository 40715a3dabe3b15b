#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace nimbra::web {

// The one thing the web host needs of the engine that QML cannot reach: a profile's cookie
// store. It lives in Nimbra.WebEngine, a plugin linked to the engine that only WebPage.qml
// imports, so the engine's libraries are mapped with the first page and never at start. The
// page hands it to the web host when it makes the profile.
class ProfileCookies : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Removes every cookie of `profile` (a WebEngineProfile), held and stored. False when it is
    // not one.
    Q_INVOKABLE bool deleteAll(QObject* profile);
};

}  // namespace nimbra::web
