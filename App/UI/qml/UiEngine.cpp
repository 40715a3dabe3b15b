#include "App/UI/qml/UiEngine.hpp"

#include <QtQml/qqmlextensionplugin.h>

#include "App/Design/DesignEngine.hpp"

Q_IMPORT_QML_PLUGIN(Nimbra_UIPlugin)

namespace nimbra::ui {

void prepareEngine(QQmlEngine& engine, design::FlagPipeline* flags) {
    design::prepareEngine(engine, flags);
}

}  // namespace nimbra::ui
