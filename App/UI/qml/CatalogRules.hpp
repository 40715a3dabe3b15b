#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>

class QJSEngine;
class QQmlEngine;

namespace nimbra::ui {

class EngineLocalization;

// The catalogue's texts that its QML pieces fill themselves, as `CatalogRules`.
class CatalogRules final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static CatalogRules* create(QQmlEngine* qml, QJSEngine* js);
    explicit CatalogRules(EngineLocalization& localization, QObject* parent = nullptr);

    // The discount badge of a percentage ("12.5% off"); empty for none (null, undefined).
    Q_INVOKABLE QString discountBadge(const QVariant& percent) const;

private:
    EngineLocalization& localization_;
};

}  // namespace nimbra::ui
