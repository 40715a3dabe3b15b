// The yardstick of the gallery's start-up benchmark: a bare Qt Quick window importing the same
// modules as the design system, one line of text, nothing else.
#include <cstring>
#include <memory>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "bench/FirstFrame.hpp"

int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--offscreen") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Shapes\nimport QtQuick.Templates as T\n"
        "Window { width: 1280; height: 960; visible: true; color: '#0F1420'\n"
        "  Text { x: 24; y: 24; text: 'Bare window'; color: '#E8ECF4' } }\n",
        QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) return 1;
    nimbra::bench::quitAtFirstFrame(*window);
    window->show();
    return app.exec();
}
