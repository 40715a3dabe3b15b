/*
 * Creates a named Qt GUI application and exits without an event loop.
 */
#include <QGuiApplication>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("NimbraWidgets"));
    return 0;
}
