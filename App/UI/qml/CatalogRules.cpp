/*
 * Fills the discount badge template from the engine's localization, which is read at each call so
 * that a provider handed in later takes effect.
 */
#include "App/UI/qml/CatalogRules.hpp"

#include <QQmlEngine>

#include "App/Data/Models/LocalizationProvider.hpp"
#include "App/Data/Models/TextFormat.hpp"
#include "App/UI/CatalogTexts.hpp"
#include "App/UI/qml/EngineLocalization.hpp"

namespace nimbra::ui {

CatalogRules* CatalogRules::create(QQmlEngine* qml, QJSEngine*) {
    // of() makes the holder when there is none, so the pointer is not null here.
    return new CatalogRules(*EngineLocalization::of(*qml));
}

CatalogRules::CatalogRules(EngineLocalization& localization, QObject* parent)
    : QObject(parent), localization_(localization) {}

QString CatalogRules::discountBadge(const QVariant& percent) const {
    bool number = false;
    const double value = percent.toDouble(&number);
    // Text that reads as a number, such as "12.5", passes; "abc" gives an empty badge, not one for
    // 0.
    if (!percent.isValid() || percent.isNull() || !number) return {};
    const auto texts = localization_.texts();
    return QString::fromStdString(data::formatLocalized(texts->string("discount_badge"),
                                                        texts->fallbackString("discount_badge"),
                                                        {app::percentText(value, texts->code())}));
}

}  // namespace nimbra::ui
