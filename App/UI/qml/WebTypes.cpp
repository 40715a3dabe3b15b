#include "App/UI/qml/WebTypes.hpp"

#include <QJSEngine>

#include "App/UI/WebSheets/WebEnvironment.hpp"

namespace nimbra::ui {

WebHostSingleton::WebHostSingleton(QObject* parent) : QObject(parent) {}

QString WebHostSingleton::storagePath() const {
    return web::WebEnvironment::instance().storagePath();
}

bool WebHostSingleton::prepare() {
    return web::WebEnvironment::instance().prepare();
}

QObject* WebHostSingleton::profile() const {
    return web::WebEnvironment::instance().profile();
}

void WebHostSingleton::adoptProfile(QObject* profile) {
    if (!profile || web::WebEnvironment::instance().profile()) return;
    // Kept for the engine's life, whichever page made it.
    profile->setParent(this);
    QJSEngine::setObjectOwnership(profile, QJSEngine::CppOwnership);
    web::WebEnvironment::instance().adoptProfile(profile);
    emit profileChanged();
}

}  // namespace nimbra::ui
