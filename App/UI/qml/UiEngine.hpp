#pragma once

#include <QString>
#include <QVariantMap>

class QQmlEngine;

namespace nimbra::design {
class FlagPipeline;
}

namespace nimbra::ui {

// Readies an engine for the screens: the design system (icons, flags) and the screens' module.
void prepareEngine(QQmlEngine& engine, design::FlagPipeline* flags);

}  // namespace nimbra::ui
