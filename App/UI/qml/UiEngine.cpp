/*
 * Connects a QML engine to the design system and to a localization. The localization goes to the
 * engine's EngineLocalization first and from there, wrapped as a text source, to the design
 * module. Preparing an engine installs the texts once; the overload for the application's
 * localization also installs them again after each change of language.
 */
#include "App/UI/qml/UiEngine.hpp"

#include <QtQml/qqmlextensionplugin.h>

#include <QQmlEngine>

#include "App/Data/Localization.hpp"
#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Design/DesignEngine.hpp"
#include "App/Design/Texts.hpp"
#include "App/UI/qml/EngineLocalization.hpp"

Q_IMPORT_QML_PLUGIN(Nimbra_UIPlugin)

namespace nimbra::ui {

namespace {

class LocalizationTexts final : public design::TextSource {
public:
    explicit LocalizationTexts(std::shared_ptr<const data::LocalizationProvider> localization)
        : localization_(std::move(localization)) {}

    QString language() const override { return QString::fromStdString(localization_->code()); }
    QString text(const QString& key) const override {
        return QString::fromStdString(localization_->string(key.toStdString()));
    }

private:
    std::shared_ptr<const data::LocalizationProvider> localization_;
};

}  // namespace

std::shared_ptr<const design::TextSource> localizationTexts(
    std::shared_ptr<const data::LocalizationProvider> localization) {
    // LocalizationTexts dereferences its pointer without a test, so a null localization must stop
    // here and become a null source.
    if (!localization) return nullptr;
    return std::make_shared<LocalizationTexts>(std::move(localization));
}

void installLocalization(QQmlEngine& engine,
                         std::shared_ptr<const data::LocalizationProvider> localization) {
    EngineLocalization::of(engine)->setTexts(localization);
    // Reads the texts back from EngineLocalization instead of using the argument, so the design
    // module gets what that object now holds.
    design::installTexts(engine, localizationTexts(EngineLocalization::of(engine)->texts()));
}

void prepareEngine(QQmlEngine& engine, design::FlagPipeline* flags,
                   std::shared_ptr<const data::LocalizationProvider> localization) {
    design::prepareEngine(engine, flags);
    installLocalization(engine, std::move(localization));
}

void prepareEngine(QQmlEngine& engine, design::FlagPipeline* flags,
                   data::Localization& localization) {
    // Not owned: the application's localization outlives its engines.
    const std::shared_ptr<const data::LocalizationProvider> texts(std::shared_ptr<void>(),
                                                                  &localization);
    prepareEngine(engine, flags, texts);
    // With the engine as context, the connection ends when the engine is destroyed, so the
    // captured reference is not used after that. The provider is the same object each time; only
    // its language differs.
    QObject::connect(&localization, &data::Localization::codeChanged, &engine,
                     [&engine, texts] { installLocalization(engine, texts); });
}

}  // namespace nimbra::ui
