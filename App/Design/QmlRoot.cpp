#include "App/Design/QmlRoot.hpp"

#include <QDebug>
#include <QQmlComponent>
#include <QQmlEngine>

namespace nimbra::design {

std::unique_ptr<QObject> createFromModule(QQmlEngine& engine, const QString& uri,
                                          const QString& type) {
    return createFromModule(engine, uri, type, {});
}

std::unique_ptr<QObject> createFromModule(QQmlEngine& engine, const QString& uri,
                                          const QString& type, const QVariantMap& properties) {
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import %1\n%2 {}\n").arg(uri, type).toUtf8(), QUrl());
    // Qt 6.4 crashes creating a component that failed to load with initial properties.
    if (!component.isReady()) {
        for (const auto& error : component.errors()) qWarning().noquote() << error.toString();
        return nullptr;
    }
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    if (!object) {
        for (const auto& error : component.errors()) qWarning().noquote() << error.toString();
    }
    return object;
}

}  // namespace nimbra::design
