/*
 * Keeps one localization holder per QML engine, stored in a dynamic property so that later calls
 * of of() find it again. The holder is the engine's child and is destroyed with it.
 */
#include "App/UI/qml/EngineLocalization.hpp"

#include <QQmlEngine>

#include "App/Data/Models/LocalizationProvider.hpp"

namespace nimbra::ui {

namespace {

constexpr const char* kEngineLocalizationProperty = "_nimbraLocalization";

std::shared_ptr<const data::LocalizationProvider> englishWithoutTables() {
    return std::make_shared<data::TableLocalization>("en", data::TableLocalization::Table{},
                                                     data::TableLocalization::Table{});
}

}  // namespace

EngineLocalization::EngineLocalization(QObject* parent)
    : QObject(parent), texts_(englishWithoutTables()) {}

EngineLocalization* EngineLocalization::of(QQmlEngine& engine) {
    auto* holder = qobject_cast<EngineLocalization*>(
        engine.property(kEngineLocalizationProperty).value<QObject*>());
    // An unset property yields a null pointer, so the first call for an engine makes the holder
    // and records it.
    if (!holder) {
        holder = new EngineLocalization(&engine);
        engine.setProperty(kEngineLocalizationProperty,
                           QVariant::fromValue(static_cast<QObject*>(holder)));
    }
    return holder;
}

void EngineLocalization::setTexts(std::shared_ptr<const data::LocalizationProvider> texts) {
    // Replaced before the signal, so that slots calling texts() already get the new provider.
    texts_ = texts ? std::move(texts) : englishWithoutTables();
    emit changed();
}

}  // namespace nimbra::ui
