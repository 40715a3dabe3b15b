#include "App/Design/QmlRoot.hpp"

#include <functional>

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSet>
#include <QUrl>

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

void releaseWindowTextures() {
    // Only the software renderer keeps them; elsewhere this would draw every window once more
    // at each quit for nothing.
    QList<QPointer<QQuickWindow>> windows;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick && quick->rendererInterface() &&
            quick->rendererInterface()->graphicsApi() == QSGRendererInterface::Software)
            windows.push_back(quick);
    }
    // Images let go of their pictures (the items stay for the engine to remove); a closed popup's
    // images are outside the drawn tree, so the window's object tree is searched as well.
    QSet<QQuickItem*> images;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->inherits("QQuickImageBase")) images.insert(item);
        for (QQuickItem* child : item->childItems()) collect(child);
    };
    for (const auto& window : windows) {
        collect(window->contentItem());
        for (QQuickItem* item : window->findChildren<QQuickItem*>())
            if (item->inherits("QQuickImageBase")) images.insert(item);
    }
    for (QQuickItem* image : images) image->setProperty("source", QUrl());
    // The image cache drops the pictures no image holds; the frame drawn after it frees their
    // textures. A window never shown has none (and grabbing it would make a native window).
    for (const auto& window : windows) {
        if (!window) continue;
        window->releaseResources();
        if (window->handle() != nullptr) window->grabWindow();
    }
}

}  // namespace nimbra::design
