#pragma once

#include <memory>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QJSEngine;
class QQmlEngine;

namespace nimbra::design {

// Where the interface's texts come from; the application hands in its localization.
class TextSource {
public:
    virtual ~TextSource() = default;
    // The interface language's code.
    virtual QString language() const = 0;
    // The key's text in that language; the key itself when nothing has an entry.
    virtual QString text(const QString& key) const = 0;
};

// The engine's texts for QML. `Texts.get(key)` (Texts.qml) reads `language` as it looks a text
// up, so every binding to a text is evaluated again when another source is handed in.
class TextsObject final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)

public:
    // Only through create(): one per engine.
    explicit TextsObject(QObject* parent);
    // The engine's own instance, made by installTexts or on first use.
    static TextsObject* create(QQmlEngine* qml, QJSEngine* js);
    static TextsObject* of(QQmlEngine& engine);

    void setSource(std::shared_ptr<const TextSource> source);

    QString language() const;
    // Without a source every key reads as itself.
    Q_INVOKABLE QString text(const QString& key) const;

signals:
    void languageChanged();

private:
    std::shared_ptr<const TextSource> source_;
};

// Hands `engine`'s QML the texts of `source` (null: every key reads as itself); bindings that
// show texts follow at once.
void installTexts(QQmlEngine& engine, std::shared_ptr<const TextSource> source);

}  // namespace nimbra::design
