/*
 * Shows the process-wide WebEnvironment to QML, forwarding each query to it, so nothing is cached
 * here. Pages call prepare() first, then make a profile from the name and folders given, and hand
 * it back through adoptProfile().
 */
#include "App/UI/qml/WebTypes.hpp"

#include <QJSEngine>

#include "App/UI/WebSheets/WebEnvironment.hpp"

namespace nimbra::ui {

WebHostSingleton::WebHostSingleton(QQmlEngine* engine, QObject* parent)
    : QObject(parent), engine_(engine) {}

QString WebHostSingleton::storagePath() const {
    return web::WebEnvironment::instance().storagePath();
}

bool WebHostSingleton::prepare() {
    const QString plugins = web::WebEnvironment::enginePluginFolder();
    // An empty folder or one already listed is passed over, so a repeated call does not add it
    // again. The result returned below is the environment's alone.
    if (engine_ && !plugins.isEmpty() && !engine_->importPathList().contains(plugins)) {
        engine_->addImportPath(plugins);
    }
    return web::WebEnvironment::instance().prepare();
}

QObject* WebHostSingleton::profile() const {
    return web::WebEnvironment::instance().profile();
}

QString WebHostSingleton::profileName() const {
    return web::WebEnvironment::instance().profileName();
}

QString WebHostSingleton::profileFolder() const {
    return web::WebEnvironment::instance().profileFolder();
}

QString WebHostSingleton::profileCacheFolder() const {
    return web::WebEnvironment::instance().profileCacheFolder();
}

void WebHostSingleton::adoptProfile(QObject* profile, QObject* cookies) {
    // The first profile wins: a later one is ignored and stays with its maker.
    if (!profile || web::WebEnvironment::instance().profile()) return;
    // Kept for the engine's life, whichever page made it.
    profile->setParent(this);
    // Keeps the JavaScript garbage collector from deleting a profile that was made in QML.
    QJSEngine::setObjectOwnership(profile, QJSEngine::CppOwnership);
    web::WebEnvironment::instance().adoptProfile(profile, cookies);
    // Emitted last, because bindings that react to it read the profile back from the environment.
    emit profileChanged();
}

}  // namespace nimbra::ui
