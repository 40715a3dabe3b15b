// One QApplication for the whole program, made before any suite sets up: the tray icon and its
// menu need widgets, and the local service's suites would otherwise make a core application.

#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

class WidgetsApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        static int argc = 1;
        static char name[] = "shell_app_tests";
        static char* argv[] = {name, nullptr};
        // Never destroyed: at exit Qt's own globals go first.
        new QApplication(argc, argv);
        // As in the application: a closed window ends nothing.
        QApplication::setQuitOnLastWindowClosed(false);
    }
};

[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new WidgetsApplication);

}  // namespace
