#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

#include "App/State/RootState.hpp"

namespace nimbra::ui {

// The state's kinds in the design's colours, for QML as `StateColors`: the screens pass the
// state's enumeration and get a colour, never a number or a colour's name.
class StateColors final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit StateColors(QObject* parent = nullptr);

    Q_INVOKABLE QColor toast(nimbra::app::ToastMessage::Kind kind) const;
};

}  // namespace nimbra::ui
