#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

namespace nimbra::design {

// The one dark palette every window draws with. Pairs with equal values stay separate: screens
// name the role, not the value.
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
    static inline const QColor dim = rgb(93, 101, 120);
    static inline const QColor light = rgb(170, 178, 197);
    static inline const QColor lighter = rgb(199, 206, 221);
    static inline const QColor emptyIcon = rgb(58, 69, 96);
    static inline const QColor tint = rgb(179, 230, 60);
    static inline const QColor gradientStart = rgb(87, 238, 149);
    static inline const QColor gradientEnd = rgb(10, 208, 201);
    static inline const QColor warning = rgb(217, 164, 65);
    static inline const QColor error = rgb(229, 72, 77);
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

// The palette, the gradients' colours and the type scale, for QML as `Theme`.
class Theme final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor bg MEMBER bg_ CONSTANT)
    Q_PROPERTY(QColor card MEMBER card_ CONSTANT)
    Q_PROPERTY(QColor cardPressed MEMBER cardPressed_ CONSTANT)
    Q_PROPERTY(QColor inner MEMBER inner_ CONSTANT)
    Q_PROPERTY(QColor border MEMBER border_ CONSTANT)
    Q_PROPERTY(QColor inputBorder MEMBER inputBorder_ CONSTANT)
    Q_PROPERTY(QColor segmentActive MEMBER segmentActive_ CONSTANT)
    Q_PROPERTY(QColor neutralAlt MEMBER neutralAlt_ CONSTANT)
    Q_PROPERTY(QColor ringTrack MEMBER ringTrack_ CONSTANT)
    Q_PROPERTY(QColor text MEMBER text_ CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary_ CONSTANT)
    Q_PROPERTY(QColor dim MEMBER dim_ CONSTANT)
    Q_PROPERTY(QColor light MEMBER light_ CONSTANT)
    Q_PROPERTY(QColor lighter MEMBER lighter_ CONSTANT)
    Q_PROPERTY(QColor emptyIcon MEMBER emptyIcon_ CONSTANT)
    Q_PROPERTY(QColor tint MEMBER tint_ CONSTANT)
    Q_PROPERTY(QColor gradientStart MEMBER gradientStart_ CONSTANT)
    Q_PROPERTY(QColor gradientEnd MEMBER gradientEnd_ CONSTANT)
    Q_PROPERTY(QColor warning MEMBER warning_ CONSTANT)
    Q_PROPERTY(QColor error MEMBER error_ CONSTANT)
    Q_PROPERTY(QColor unreadDot MEMBER unreadDot_ CONSTANT)
    Q_PROPERTY(QColor glassFill MEMBER glassFill_ CONSTANT)
    // Pressed accent and tint buttons: the same colours 0.06 darker.
    Q_PROPERTY(QColor gradientStartPressed MEMBER gradientStartPressed_ CONSTANT)
    Q_PROPERTY(QColor gradientEndPressed MEMBER gradientEndPressed_ CONSTANT)
    Q_PROPERTY(QColor tintPressed MEMBER tintPressed_ CONSTANT)

    // Inter when installed, else the system's sans-serif family.
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    // The named text styles, in pixels.
    Q_PROPERTY(int largeTitle MEMBER largeTitle_ CONSTANT)
    Q_PROPERTY(int title MEMBER title_ CONSTANT)
    Q_PROPERTY(int title2 MEMBER title2_ CONSTANT)
    Q_PROPERTY(int title3 MEMBER title3_ CONSTANT)
    Q_PROPERTY(int headline MEMBER headline_ CONSTANT)
    Q_PROPERTY(int body MEMBER body_ CONSTANT)
    Q_PROPERTY(int callout MEMBER callout_ CONSTANT)
    Q_PROPERTY(int subheadline MEMBER subheadline_ CONSTANT)
    Q_PROPERTY(int footnote MEMBER footnote_ CONSTANT)
    Q_PROPERTY(int caption MEMBER caption_ CONSTANT)

public:
    explicit Theme(QObject* parent = nullptr);

    static QString fontFamily();

    Q_INVOKABLE QColor brightened(const QColor& color, double delta) const;
    Q_INVOKABLE QColor withOpacity(const QColor& color, double opacity) const;

    static constexpr int largeTitlePx = 26;
    static constexpr int titlePx = 22;
    static constexpr int title2Px = 17;
    static constexpr int title3Px = 15;
    static constexpr int headlinePx = 13;
    static constexpr int bodyPx = 13;
    static constexpr int calloutPx = 12;
    static constexpr int subheadlinePx = 11;
    static constexpr int footnotePx = 10;
    static constexpr int captionPx = 10;

private:
    QColor bg_ = Palette::bg, card_ = Palette::card, cardPressed_ = Palette::cardPressed,
           inner_ = Palette::inner, border_ = Palette::border, inputBorder_ = Palette::inputBorder,
           segmentActive_ = Palette::segmentActive, neutralAlt_ = Palette::neutralAlt,
           ringTrack_ = Palette::ringTrack, text_ = Palette::text, secondary_ = Palette::secondary,
           dim_ = Palette::dim, light_ = Palette::light, lighter_ = Palette::lighter,
           emptyIcon_ = Palette::emptyIcon, tint_ = Palette::tint,
           gradientStart_ = Palette::gradientStart, gradientEnd_ = Palette::gradientEnd,
           warning_ = Palette::warning, error_ = Palette::error, unreadDot_ = Palette::unreadDot,
           glassFill_ = Palette::glassFill;
    QColor gradientStartPressed_ = design::brightened(Palette::gradientStart, -0.06);
    QColor gradientEndPressed_ = design::brightened(Palette::gradientEnd, -0.06);
    QColor tintPressed_ = design::brightened(Palette::tint, -0.06);
    int largeTitle_ = largeTitlePx, title_ = titlePx, title2_ = title2Px, title3_ = title3Px,
        headline_ = headlinePx, body_ = bodyPx, callout_ = calloutPx, subheadline_ = subheadlinePx,
        footnote_ = footnotePx, caption_ = captionPx;
};

}  // namespace nimbra::design
