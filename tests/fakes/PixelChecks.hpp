/*
 * Lets a test judge rendered colours and accessibility: a translucent layer is blended into the
 * colour expected on screen, and a pixel read back is compared with it channel by channel.
 */
#pragma once

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QColor>
#include <QObject>
#include <QString>

namespace nimbra::test {

// Close enough for the software renderer's rounding.
inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected,
                                       int tolerance = 3) {
    // Alpha is not compared; at the default tolerance an expected 100 accepts 97 to 103.
    if (std::abs(actual.red() - expected.red()) <= tolerance &&
        std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

// `top` drawn at `alpha` over `below`.
inline QColor over(const QColor& top, double alpha, const QColor& below) {
    // Rounds to the nearest integer: 255 at 0.5 over 0 gives 127.5, hence 128.
    const auto mix = [&](int t, int b) {
        return static_cast<int>(std::lround(t * alpha + b * (1 - alpha)));
    };
    return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()),
                  mix(top.blue(), below.blue()));
}

inline QString accessibleName(QObject* item) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<none>");
}

}  // namespace nimbra::test
