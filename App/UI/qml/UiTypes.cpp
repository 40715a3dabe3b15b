#include "App/UI/qml/UiTypes.hpp"

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/UI/ElapsedTimeText.hpp"

namespace nimbra::ui {

UiRules::UiRules(QObject* parent) : QObject(parent) {}

QVariantMap UiRules::headerFade(double topInset) const {
    const auto fade = app::HeaderFade::forTopInset(topInset);
    return {{QStringLiteral("height"), fade.height}, {QStringLiteral("solidStop"), fade.solidStop}};
}

QString UiRules::format(const QString& key, const QStringList& arguments) const {
    const auto texts = data::localization();
    const std::string name = key.toStdString();
    std::vector<data::FormatArgument> values;
    for (const auto& argument : arguments) values.emplace_back(argument.toStdString());
    return QString::fromStdString(
        data::formatLocalized(texts->string(name), texts->fallbackString(name), values));
}

}  // namespace nimbra::ui
