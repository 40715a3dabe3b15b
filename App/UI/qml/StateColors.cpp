/*
 * Maps a toast's kind in the application state to the design's own kind and asks the design rules
 * for the colour.
 */
#include "App/UI/qml/StateColors.hpp"

#include "App/Design/ComponentRules.hpp"

namespace nimbra::ui {

StateColors::StateColors(QObject* parent) : QObject(parent) {}

QColor StateColors::toast(app::ToastMessage::Kind kind) const {
    using Kind = app::ToastMessage::Kind;
    using design::rules::ToastKind;
    switch (kind) {
        case Kind::Success:
            return design::rules::toastColor(ToastKind::Success);
        case Kind::Info:
            return design::rules::toastColor(ToastKind::Info);
        case Kind::Warning:
            return design::rules::toastColor(ToastKind::Warning);
        case Kind::Error:
            // Leaves for the return below, which a value outside the enumeration also reaches, so
            // the error colour doubles as the fallback.
            break;
    }
    return design::rules::toastColor(ToastKind::Error);
}

}  // namespace nimbra::ui
