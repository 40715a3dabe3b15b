#pragma once

#include <memory>

#include <QObject>

class QQmlEngine;

namespace nimbra::data {
class LocalizationProvider;
}

namespace nimbra::ui {

// The localization an engine's screens read beyond plain texts (plurals, filled templates):
// one per engine, so that each engine's QML objects reach the one handed to it.
class EngineLocalization final : public QObject {
    Q_OBJECT

public:
    // Only through of(): one per engine.
    explicit EngineLocalization(QObject* parent);
    // The engine's own, made on first use.
    static EngineLocalization* of(QQmlEngine& engine);

    // Never null: English with empty tables (every key reads as itself) until one is handed in.
    std::shared_ptr<const data::LocalizationProvider> texts() const { return texts_; }
    // Null goes back to the English default; the same one again says its language changed.
    void setTexts(std::shared_ptr<const data::LocalizationProvider> texts);

signals:
    void changed();

private:
    std::shared_ptr<const data::LocalizationProvider> texts_;
};

}  // namespace nimbra::ui
