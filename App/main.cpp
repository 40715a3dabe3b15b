#include <QGuiApplication>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationDomain(QStringLiteral("nimbra-vpn.eu"));
    QGuiApplication::setApplicationName(QStringLiteral("NimbraVPN"));
    return 0;
}
