#pragma once

#include <memory>

#include <QString>
#include <QVariantMap>

class QQmlEngine;

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::design {
class FlagPipeline;
class TextSource;
}  // namespace nimbra::design

namespace nimbra::ui {

// The texts of a localization, as the design module reads them.
std::shared_ptr<const design::TextSource> localizationTexts(
    std::shared_ptr<const data::LocalizationProvider> localization);

// Readies an engine for the screens: the design system (icons, flags), the texts of the
// localization installed now, and the screens' module.
void prepareEngine(QQmlEngine& engine, design::FlagPipeline* flags);

}  // namespace nimbra::ui
