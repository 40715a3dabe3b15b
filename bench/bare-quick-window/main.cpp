// The yardstick of the start-up benchmarks: a bare Qt Quick window importing the same modules as
// the design system, one line of text, nothing else. The first frame's cost grows with the
// window's pixels, so it is made the size of the window it is compared with:
//   bare-quick-window [--offscreen] [--size WIDTHxHEIGHT]
#include <cstdio>
#include <cstring>
#include <memory>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "bench/FirstFrame.hpp"

int main(int argc, char* argv[]) {
    int width = 1280;
    int height = 960;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--offscreen") == 0) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
            ++i;
        }
    }
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
        QStringLiteral("import QtQuick\nimport QtQuick.Shapes\nimport QtQuick.Templates "
                       "as T\nWindow { width: %1; height: %2; visible: true; color: "
                       "'#0F1420'\n  Text { x: 24; y: 24; text: 'Bare window'; color: "
                       "'#E8ECF4' } }\n")
            .arg(width)
            .arg(height)
            .toUtf8(),
        QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) return 1;
    nimbra::bench::quitAtFirstFrame(*window);
    window->show();
    return app.exec();
}
