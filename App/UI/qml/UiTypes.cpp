/*
 * Gives QML the bell and the screens' rules, both fed by the EngineLocalization of the engine they
 * live in. The bell keeps a copy of the texts pointer and renews it on each change, while UiRules
 * asks for the texts at every call.
 */
#include "App/UI/qml/UiTypes.hpp"

#include <QQmlEngine>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/UI/ElapsedTimeText.hpp"
#include "App/UI/qml/EngineLocalization.hpp"

namespace nimbra::ui {

BellRingerItem::BellRingerItem(QObject* parent) : app::BellRinger(parent) {}

void BellRingerItem::classBegin() {
    // An object has no QML engine yet in its constructor, so the texts are fetched here. One made
    // outside QML has none at all and keeps the texts of its base class.
    QQmlEngine* engine = qmlEngine(this);
    if (!engine) return;
    auto* localization = EngineLocalization::of(*engine);
    setTexts(localization->texts());
    connect(localization, &EngineLocalization::changed, this,
            [this, localization] { setTexts(localization->texts()); });
}

UiRules* UiRules::create(QQmlEngine* qml, QJSEngine*) {
    return new UiRules(*EngineLocalization::of(*qml));
}

UiRules::UiRules(EngineLocalization& localization, QObject* parent)
    : QObject(parent), localization_(localization) {}

QVariantMap UiRules::headerFade(double topInset) const {
    const auto fade = app::HeaderFade::forTopInset(topInset);
    return {{QStringLiteral("height"), fade.height}, {QStringLiteral("solidStop"), fade.solidStop}};
}

QString UiRules::format(const QString& key, const QStringList& arguments) const {
    const auto texts = localization_.texts();
    const std::string name = key.toStdString();
    std::vector<data::FormatArgument> values;
    for (const auto& argument : arguments) values.emplace_back(argument.toStdString());
    // Passes the translation together with its fallback, so the formatter can choose between them
    // once it has the arguments.
    return QString::fromStdString(
        data::formatLocalized(texts->string(name), texts->fallbackString(name), values));
}

}  // namespace nimbra::ui
