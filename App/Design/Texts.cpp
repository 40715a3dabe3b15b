#include "App/Design/Texts.hpp"

#include <QQmlEngine>

namespace nimbra::design {

namespace {
constexpr const char* kTextsProperty = "_nimbraTexts";
}  // namespace

TextsObject::TextsObject(QObject* parent) : QObject(parent) {}

TextsObject* TextsObject::of(QQmlEngine& engine) {
    auto* texts = qobject_cast<TextsObject*>(engine.property(kTextsProperty).value<QObject*>());
    if (!texts) {
        // The engine owns it, whoever asks first; QML must never collect it.
        texts = new TextsObject(&engine);
        QJSEngine::setObjectOwnership(texts, QJSEngine::CppOwnership);
        engine.setProperty(kTextsProperty, QVariant::fromValue(static_cast<QObject*>(texts)));
    }
    return texts;
}

TextsObject* TextsObject::create(QQmlEngine* qml, QJSEngine*) {
    return of(*qml);
}

void TextsObject::setSource(std::shared_ptr<const TextSource> source) {
    source_ = std::move(source);
    // Also for the same code: the new source may say other things.
    emit languageChanged();
}

QString TextsObject::language() const {
    return source_ ? source_->language() : QStringLiteral("en");
}

QString TextsObject::text(const QString& key) const {
    return source_ ? source_->text(key) : key;
}

void installTexts(QQmlEngine& engine, std::shared_ptr<const TextSource> source) {
    TextsObject::of(engine)->setSource(std::move(source));
}

}  // namespace nimbra::design
