#include "App/UI/qml/UiEngine.hpp"

#include <QtQml/qqmlextensionplugin.h>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Design/DesignEngine.hpp"
#include "App/Design/Texts.hpp"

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
    if (!localization) return nullptr;
    return std::make_shared<LocalizationTexts>(std::move(localization));
}

void prepareEngine(QQmlEngine& engine, design::FlagPipeline* flags) {
    design::prepareEngine(engine, flags);
    design::installTexts(engine, localizationTexts(data::localization()));
}

}  // namespace nimbra::ui
