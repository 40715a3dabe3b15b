#include <QGuiApplication>

#include "App/Data/DirectionRelaunch.hpp"

int main(int argc, char* argv[]) {
    // A restart for a new writing direction starts us before the old instance has quit.
    nimbra::data::DirectionRelaunch::waitForPreviousInstance(argc, argv);
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationDomain(QStringLiteral("nimbra-vpn.eu"));
    QGuiApplication::setApplicationName(QStringLiteral("NimbraVPN"));
    return 0;
}
