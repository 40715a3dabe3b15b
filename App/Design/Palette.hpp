#pragma once

#include <QColor>

namespace nimbra::design {

// The one dark palette every window draws with. Pairs with equal values stay separate: screens
// name the role, not the value. Every colour small text is drawn in stands at least 4.5:1
// against the background and the card (dim and error were lifted to it, hue kept).
struct Palette {
    static QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

    static inline const QColor bg = rgb(15, 20, 32);
    static inline const QColor card = rgb(23, 30, 46);
    static inline const QColor cardPressed = rgb(27, 35, 55);
    static inline const QColor inner = rgb(15, 20, 32);
    static inline const QColor border = rgb(42, 50, 71);
    static inline const QColor inputBorder = rgb(58, 69, 96);
    static inline const QColor segmentActive = rgb(47, 58, 85);
    static inline const QColor neutralAlt = rgb(35, 44, 66);
    static inline const QColor ringTrack = rgb(35, 44, 66);
    static inline const QColor text = rgb(232, 236, 244);
    static inline const QColor secondary = rgb(139, 147, 167);
    static inline const QColor dim = rgb(125, 134, 154);
    // The quieter text of a highlighted row (a menu's shortcut): secondary reads under 4.5:1 on
    // the highlights, so it is light's value there.
    static inline const QColor secondaryOnHighlight = rgb(170, 178, 197);
    static inline const QColor light = rgb(170, 178, 197);
    static inline const QColor lighter = rgb(199, 206, 221);
    static inline const QColor emptyIcon = rgb(58, 69, 96);
    static inline const QColor tint = rgb(179, 230, 60);
    static inline const QColor gradientStart = rgb(87, 238, 149);
    static inline const QColor gradientEnd = rgb(10, 208, 201);
    static inline const QColor warning = rgb(217, 164, 65);
    static inline const QColor error = rgb(231, 83, 87);
    static inline const QColor unreadDot = rgb(239, 68, 68);
    // The server banner card's translucent slate.
    static inline const QColor glassFill =
        QColor::fromRgbF(32 / 255.0f, 41 / 255.0f, 60 / 255.0f, 0.55f);
};

// `color` with `delta` added to each of red, green and blue (clamped), alpha kept: the pressed
// look of the filled buttons (-0.06).
QColor brightened(const QColor& color, double delta);
// `color` at `opacity` times its own alpha.
QColor withOpacity(const QColor& color, double opacity);

}  // namespace nimbra::design
