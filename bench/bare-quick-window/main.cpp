// The yardstick of the start-up benchmarks: a bare Qt Quick window importing the same modules as
// the design system, one line of text, nothing else. The first frame's cost grows with the
// window's pixels, so it is made the size of the window it is compared with:
// With --controls it is a bare Qt Quick Controls window instead, the application window's kind.
// Built as bench-bare-app-window it also loads the Qt modules the application links, with the
// application object they bring (QApplication).
// It quits after its first frame unless --stay.
//   bare-quick-window [--offscreen] [--size WIDTHxHEIGHT] [--controls] [--stay]
#include <cstdio>
#include <cstring>
#include <memory>

#include <QGuiApplication>
#ifdef NIMBRA_BARE_APPLICATION
#include <QApplication>
#endif
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "App/Shell/FrameProbes.hpp"

int main(int argc, char* argv[]) {
    int width = 1280;
    int height = 960;
    bool controls = false;
    bool stay = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--offscreen") == 0) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        } else if (std::strcmp(argv[i], "--controls") == 0) {
            controls = true;
        } else if (std::strcmp(argv[i], "--stay") == 0) {
            stay = true;
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
            ++i;
        }
    }
#ifdef NIMBRA_BARE_APPLICATION
    QApplication app(argc, argv);
#else
    QGuiApplication app(argc, argv);
#endif
    QQmlEngine engine;
    QQmlComponent component(&engine);
    const QString source =
        controls ? QStringLiteral(
                       "import QtQuick\nimport QtQuick.Controls.Basic\nimport QtQuick.Layouts\n"
                       "import QtQuick.Shapes\nimport QtQuick.Templates as T\nApplicationWindow { "
                       "width: %1; height: %2; visible: true; color: '#0F1420'\n  Label { "
                       "x: 24; y: 24; text: 'Bare window'; color: '#E8ECF4' } }\n")
                 : QStringLiteral(
                       "import QtQuick\nimport QtQuick.Shapes\nimport QtQuick.Templates "
                       "as T\nWindow { width: %1; height: %2; visible: true; color: "
                       "'#0F1420'\n  Text { x: 24; y: 24; text: 'Bare window'; color: "
                       "'#E8ECF4' } }\n");
    component.setData(source.arg(width).arg(height).toUtf8(), QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) return 1;
    if (!stay) nimbra::shell::quitAtFirstFrame(*window);
    window->show();
    return app.exec();
}
