#include "App/Design/DesignEngine.hpp"

#include <QtQml/qqmlextensionplugin.h>
#include <QQmlEngine>

#include "App/Design/FlagImages.hpp"
#include "App/Design/IconProvider.hpp"

Q_IMPORT_QML_PLUGIN(Nimbra_DesignPlugin)

namespace nimbra::design {

void prepareEngine(QQmlEngine& engine, FlagPipeline* flags) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    installIcons(engine);
    installFlags(engine, flags);
}

}  // namespace nimbra::design
