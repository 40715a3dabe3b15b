/*
 * Computes colour variants and picks the interface's font family; Theme's colour methods forward
 * to the free functions, so both give the same results.
 */
#include "App/Design/Theme.hpp"

#include <algorithm>

#include <QFontDatabase>

namespace nimbra::design {

QColor brightened(const QColor& color, double delta) {
    // With a delta of -0.06, a component of 0.5 becomes 0.44 and one of 0.04 stops at 0.
    const auto shift = [&](float component) {
        return std::clamp(static_cast<float>(component + delta), 0.0f, 1.0f);
    };
    const QColor rgb = color.toRgb();
    return QColor::fromRgbF(shift(rgb.redF()), shift(rgb.greenF()), shift(rgb.blueF()),
                            rgb.alphaF());
}

QColor withOpacity(const QColor& color, double opacity) {
    QColor result = color;
    result.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return result;
}

Theme::Theme(QObject* parent) : QObject(parent) {}

QString Theme::fontFamily() {
    // Chosen on the first call and kept, so Inter must be registered before then to be used.
    static const QString family = [] {
        const QString inter = QStringLiteral("Inter");
        if (QFontDatabase::families().contains(inter)) return inter;
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QColor Theme::brightened(const QColor& color, double delta) const {
    return design::brightened(color, delta);
}

QColor Theme::withOpacity(const QColor& color, double opacity) const {
    return design::withOpacity(color, opacity);
}

}  // namespace nimbra::design
