#pragma once

#include <memory>

#include <QString>
#include <QVariantMap>

class QQmlEngine;

namespace nimbra::data {
class Localization;
class LocalizationProvider;
}  // namespace nimbra::data

namespace nimbra::design {
class FlagPipeline;
class TextSource;
}  // namespace nimbra::design

namespace nimbra::ui {

// The texts of a localization, as the design module reads them.
std::shared_ptr<const design::TextSource> localizationTexts(
    std::shared_ptr<const data::LocalizationProvider> localization);

// Hands the screens of `engine` a localization (null: English, every key reads as itself), or the
// same one again after its language changed: the texts they show follow.
void installLocalization(QQmlEngine& engine,
                         std::shared_ptr<const data::LocalizationProvider> localization);

// Readies an engine for the screens: the design system (icons, flags), the texts of
// `localization`, and the screens' module.
void prepareEngine(QQmlEngine& engine, design::FlagPipeline* flags,
                   std::shared_ptr<const data::LocalizationProvider> localization);
// The same with the application's localization, whose changes of language the screens follow
// for as long as the engine lives; `localization` outlives the engine.
void prepareEngine(QQmlEngine& engine, design::FlagPipeline* flags,
                   data::Localization& localization);

}  // namespace nimbra::ui
