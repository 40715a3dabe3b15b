/*
 * Gives QML one read-only object from which screens take their colours, text sizes, spacing,
 * corner radii, control sizes and motion settings. Values flow one way: the Palette constants and
 * the literals below initialise private fields when the object is built, and the Q_PROPERTY lines
 * expose those fields through Qt's meta-object system. The properties are CONSTANT and have no
 * change signal, so a binding reads a value once and would not notice a field changed later.
 * Adding a value therefore takes both a field and a property line. C++ code can reach the text
 * sizes and the font family without an instance, since those are static.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QEasingCurve>
#include <QObject>
#include <QString>

#include "App/Design/Palette.hpp"

namespace nimbra::design {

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
    Q_PROPERTY(QColor secondaryOnHighlight MEMBER secondaryOnHighlight_ CONSTANT)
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

    // Spacing: gaps, margins and padding, named by value.
    Q_PROPERTY(int space2 MEMBER space2_ CONSTANT)
    Q_PROPERTY(int space3 MEMBER space3_ CONSTANT)
    Q_PROPERTY(int space4 MEMBER space4_ CONSTANT)
    Q_PROPERTY(int space5 MEMBER space5_ CONSTANT)
    Q_PROPERTY(int space6 MEMBER space6_ CONSTANT)
    Q_PROPERTY(int space7 MEMBER space7_ CONSTANT)
    Q_PROPERTY(int space8 MEMBER space8_ CONSTANT)
    Q_PROPERTY(int space9 MEMBER space9_ CONSTANT)
    Q_PROPERTY(int space10 MEMBER space10_ CONSTANT)
    Q_PROPERTY(int space12 MEMBER space12_ CONSTANT)
    Q_PROPERTY(int space13 MEMBER space13_ CONSTANT)
    Q_PROPERTY(int space14 MEMBER space14_ CONSTANT)
    Q_PROPERTY(int space16 MEMBER space16_ CONSTANT)
    Q_PROPERTY(int space20 MEMBER space20_ CONSTANT)
    Q_PROPERTY(int space22 MEMBER space22_ CONSTANT)
    Q_PROPERTY(int space24 MEMBER space24_ CONSTANT)
    Q_PROPERTY(int space28 MEMBER space28_ CONSTANT)
    Q_PROPERTY(int space32 MEMBER space32_ CONSTANT)
    // Corner radii, named by value.
    Q_PROPERTY(int radius4 MEMBER radius4_ CONSTANT)
    Q_PROPERTY(int radius6 MEMBER radius6_ CONSTANT)
    Q_PROPERTY(int radius7 MEMBER radius7_ CONSTANT)
    Q_PROPERTY(int radius8 MEMBER radius8_ CONSTANT)
    Q_PROPERTY(int radius10 MEMBER radius10_ CONSTANT)
    Q_PROPERTY(int radius11 MEMBER radius11_ CONSTANT)
    Q_PROPERTY(int radius12 MEMBER radius12_ CONSTANT)
    Q_PROPERTY(int radius14 MEMBER radius14_ CONSTANT)
    Q_PROPERTY(int radius17 MEMBER radius17_ CONSTANT)
    Q_PROPERTY(int radius28 MEMBER radius28_ CONSTANT)
    Q_PROPERTY(int radius36 MEMBER radius36_ CONSTANT)
    // Icon and glyph sizes, named by value.
    Q_PROPERTY(int icon11 MEMBER icon11_ CONSTANT)
    Q_PROPERTY(int icon12 MEMBER icon12_ CONSTANT)
    Q_PROPERTY(int icon13 MEMBER icon13_ CONSTANT)
    Q_PROPERTY(int icon15 MEMBER icon15_ CONSTANT)
    Q_PROPERTY(int icon16 MEMBER icon16_ CONSTANT)
    Q_PROPERTY(int icon18 MEMBER icon18_ CONSTANT)
    Q_PROPERTY(int icon20 MEMBER icon20_ CONSTANT)
    Q_PROPERTY(int icon22 MEMBER icon22_ CONSTANT)
    Q_PROPERTY(int icon26 MEMBER icon26_ CONSTANT)
    Q_PROPERTY(int icon28 MEMBER icon28_ CONSTANT)
    Q_PROPERTY(int icon30 MEMBER icon30_ CONSTANT)
    Q_PROPERTY(int icon32 MEMBER icon32_ CONSTANT)
    Q_PROPERTY(int icon34 MEMBER icon34_ CONSTANT)
    Q_PROPERTY(int icon42 MEMBER icon42_ CONSTANT)
    Q_PROPERTY(int icon60 MEMBER icon60_ CONSTANT)
    Q_PROPERTY(int icon112 MEMBER icon112_ CONSTANT)
    // Control sizes: row and button heights, fixed widths, sheet sizes, named by value.
    Q_PROPERTY(int size2 MEMBER size2_ CONSTANT)
    Q_PROPERTY(int size4 MEMBER size4_ CONSTANT)
    Q_PROPERTY(int size8 MEMBER size8_ CONSTANT)
    Q_PROPERTY(int size12 MEMBER size12_ CONSTANT)
    Q_PROPERTY(int size14 MEMBER size14_ CONSTANT)
    Q_PROPERTY(int size16 MEMBER size16_ CONSTANT)
    Q_PROPERTY(int size20 MEMBER size20_ CONSTANT)
    Q_PROPERTY(int size22 MEMBER size22_ CONSTANT)
    Q_PROPERTY(int size28 MEMBER size28_ CONSTANT)
    Q_PROPERTY(int size30 MEMBER size30_ CONSTANT)
    Q_PROPERTY(int size32 MEMBER size32_ CONSTANT)
    Q_PROPERTY(int size34 MEMBER size34_ CONSTANT)
    Q_PROPERTY(int size38 MEMBER size38_ CONSTANT)
    Q_PROPERTY(int size44 MEMBER size44_ CONSTANT)
    Q_PROPERTY(int size50 MEMBER size50_ CONSTANT)
    Q_PROPERTY(int size52 MEMBER size52_ CONSTANT)
    Q_PROPERTY(int size56 MEMBER size56_ CONSTANT)
    Q_PROPERTY(int size72 MEMBER size72_ CONSTANT)
    Q_PROPERTY(int size120 MEMBER size120_ CONSTANT)
    Q_PROPERTY(int size160 MEMBER size160_ CONSTANT)
    Q_PROPERTY(int size240 MEMBER size240_ CONSTANT)
    Q_PROPERTY(int size280 MEMBER size280_ CONSTANT)
    Q_PROPERTY(int size320 MEMBER size320_ CONSTANT)
    Q_PROPERTY(int size380 MEMBER size380_ CONSTANT)
    Q_PROPERTY(int size420 MEMBER size420_ CONSTANT)
    Q_PROPERTY(int size440 MEMBER size440_ CONSTANT)
    Q_PROPERTY(int size460 MEMBER size460_ CONSTANT)
    Q_PROPERTY(int size520 MEMBER size520_ CONSTANT)
    Q_PROPERTY(int size560 MEMBER size560_ CONSTANT)
    Q_PROPERTY(int size700 MEMBER size700_ CONSTANT)
    Q_PROPERTY(int size820 MEMBER size820_ CONSTANT)
    // Motion: durations in milliseconds, named by value.
    Q_PROPERTY(int duration90 MEMBER duration90_ CONSTANT)
    Q_PROPERTY(int duration110 MEMBER duration110_ CONSTANT)
    Q_PROPERTY(int duration120 MEMBER duration120_ CONSTANT)
    Q_PROPERTY(int duration140 MEMBER duration140_ CONSTANT)
    Q_PROPERTY(int duration150 MEMBER duration150_ CONSTANT)
    Q_PROPERTY(int duration200 MEMBER duration200_ CONSTANT)
    Q_PROPERTY(int duration300 MEMBER duration300_ CONSTANT)
    Q_PROPERTY(int duration350 MEMBER duration350_ CONSTANT)
    Q_PROPERTY(int duration400 MEMBER duration400_ CONSTANT)
    Q_PROPERTY(int duration600 MEMBER duration600_ CONSTANT)
    Q_PROPERTY(int duration700 MEMBER duration700_ CONSTANT)
    Q_PROPERTY(int duration1000 MEMBER duration1000_ CONSTANT)
    Q_PROPERTY(int duration1400 MEMBER duration1400_ CONSTANT)
    Q_PROPERTY(int duration1600 MEMBER duration1600_ CONSTANT)
    Q_PROPERTY(int duration2000 MEMBER duration2000_ CONSTANT)
    // The easing curves in use, as QEasingCurve types.
    Q_PROPERTY(int easeInOut MEMBER easeInOut_ CONSTANT)
    Q_PROPERTY(int easeOut MEMBER easeOut_ CONSTANT)
    Q_PROPERTY(int easeOutCubic MEMBER easeOutCubic_ CONSTANT)
    // What a modal sheet lays over the window.
    Q_PROPERTY(QColor scrim MEMBER scrim_ CONSTANT)
    // The gap between a control and its focus ring, and the ring's width.
    Q_PROPERTY(int focusRingGap MEMBER focusRingGap_ CONSTANT)
    Q_PROPERTY(int focusRingWidth MEMBER focusRingWidth_ CONSTANT)
    // The connect ring: its outer box, the ring itself, the inner disc, its line and its icon.
    Q_PROPERTY(qreal ringOuter MEMBER ringOuter_ CONSTANT)
    Q_PROPERTY(qreal ringDiameter MEMBER ringDiameter_ CONSTANT)
    Q_PROPERTY(qreal ringInner MEMBER ringInner_ CONSTANT)
    Q_PROPERTY(qreal ringLine MEMBER ringLine_ CONSTANT)
    Q_PROPERTY(qreal ringIcon MEMBER ringIcon_ CONSTANT)
    // The word mark's width at its 20 px height.
    Q_PROPERTY(qreal logoWidth MEMBER logoWidth_ CONSTANT)
    // The space a sheet keeps from each window edge.
    Q_PROPERTY(int sheetInset MEMBER sheetInset_ CONSTANT)
    // The widest the home screen's footer and banners grow: beside the 290 px ring they stay a
    // card one reads at a glance, not a strip across a wide window.
    Q_PROPERTY(int homeContentMaxWidth MEMBER homeContentMaxWidth_ CONSTANT)

public:
    // The default argument matters: with no static create() function, QML_SINGLETON needs a
    // default constructor, which the QML engine calls to make its own instance. A Theme built by
    // hand in C++ is a separate object that starts from the same initialisers.
    explicit Theme(QObject* parent = nullptr);

    // Static, yet it still serves as the READ accessor of the fontFamily property, because the
    // generated code may call a static function through the object. C++ that sets up fonts can
    // call it before a Theme exists. The property is CONSTANT, so a family installed during the
    // run does not reach bindings already evaluated.
    static QString fontFamily();

    // Q_INVOKABLE makes it callable from QML as Theme.brightened(colour, delta). It returns a new
    // colour and leaves the argument as it was, so a binding can derive a shade in place, and is
    // evaluated again when a notifying property used in the arguments changes.
    Q_INVOKABLE QColor brightened(const QColor& color, double delta) const;
    // Returns its result by value as well, so passing a shared colour such as Theme.tint does not
    // alter the theme for other users.
    Q_INVOKABLE QColor withOpacity(const QColor& color, double opacity) const;

    // The one source for the type scale: the fields behind the QML properties start from these
    // constants, so changing a number here moves C++ and QML text together. Sizes fall from 26 to
    // 10 and must stay whole pixels, as the properties are int.
    static constexpr int largeTitlePx = 26;
    static constexpr int titlePx = 22;
    static constexpr int title2Px = 17;
    static constexpr int title3Px = 15;
    // Headline and body are both 13 px, so size alone does not tell them apart; a text that should
    // stand out as a headline needs another difference, such as its weight.
    static constexpr int headlinePx = 13;
    static constexpr int bodyPx = 13;
    static constexpr int calloutPx = 12;
    static constexpr int subheadlinePx = 11;
    // Same size as the caption below, but a separate constant: changing one leaves the other at
    // 10.
    static constexpr int footnotePx = 10;
    static constexpr int captionPx = 10;

private:
    // Instance copies of the Palette constants, since MEMBER reads a field through the object. A
    // colour's value is changed in Palette; a new colour needs an entry there, a field here and a
    // property above.
    QColor bg_ = Palette::bg, card_ = Palette::card, cardPressed_ = Palette::cardPressed,
           inner_ = Palette::inner, border_ = Palette::border, inputBorder_ = Palette::inputBorder,
           segmentActive_ = Palette::segmentActive, neutralAlt_ = Palette::neutralAlt,
           ringTrack_ = Palette::ringTrack, text_ = Palette::text, secondary_ = Palette::secondary,
           dim_ = Palette::dim, secondaryOnHighlight_ = Palette::secondaryOnHighlight,
           light_ = Palette::light, lighter_ = Palette::lighter, emptyIcon_ = Palette::emptyIcon,
           tint_ = Palette::tint, gradientStart_ = Palette::gradientStart,
           gradientEnd_ = Palette::gradientEnd, warning_ = Palette::warning,
           error_ = Palette::error, unreadDot_ = Palette::unreadDot,
           glassFill_ = Palette::glassFill;
    // The design:: prefix picks the free function; inside the class the bare name would find the
    // member function of the same name. The negative delta darkens. The input is the Palette
    // constant, not the gradientStart_ field, so the result does not depend on the order in which
    // fields are initialised.
    QColor gradientStartPressed_ = design::brightened(Palette::gradientStart, -0.06);
    QColor gradientEndPressed_ = design::brightened(Palette::gradientEnd, -0.06);
    QColor tintPressed_ = design::brightened(Palette::tint, -0.06);
    int largeTitle_ = largeTitlePx, title_ = titlePx, title2_ = title2Px, title3_ = title3Px,
        headline_ = headlinePx, body_ = bodyPx, callout_ = calloutPx, subheadline_ = subheadlinePx,
        footnote_ = footnotePx, caption_ = captionPx;
    // The number is part of the name, so editing a value here would make the name false wherever
    // it is used; to change a gap, point its user at another step. The steps are not continuous:
    // there is no space11 or space15, and QML reading a missing one gets undefined, not the
    // nearest step.
    int space2_ = 2, space3_ = 3, space4_ = 4, space5_ = 5, space6_ = 6, space7_ = 7, space8_ = 8,
        space9_ = 9, space10_ = 10, space12_ = 12, space13_ = 13, space14_ = 14, space16_ = 16,
        space20_ = 20, space22_ = 22, space24_ = 24, space28_ = 28, space32_ = 32;
    // A radius of half an item's shorter side rounds that side completely: radius17 on an item 34
    // px high gives a pill, and radius36 on a 72 px square gives a circle.
    int radius4_ = 4, radius6_ = 6, radius7_ = 7, radius8_ = 8, radius10_ = 10, radius11_ = 11,
        radius12_ = 12, radius14_ = 14, radius17_ = 17, radius28_ = 28, radius36_ = 36;
    int icon11_ = 11, icon12_ = 12, icon13_ = 13, icon15_ = 15, icon16_ = 16, icon18_ = 18,
        icon20_ = 20, icon22_ = 22, icon26_ = 26, icon28_ = 28, icon30_ = 30, icon32_ = 32,
        icon34_ = 34, icon42_ = 42, icon60_ = 60, icon112_ = 112;
    // Some numbers also occur as icon or spacing steps, such as 16, 20 and 28, but the fields are
    // independent, so a change to one group does not carry over.
    int size2_ = 2, size4_ = 4, size8_ = 8, size12_ = 12, size14_ = 14, size16_ = 16, size20_ = 20,
        size22_ = 22, size28_ = 28, size30_ = 30, size32_ = 32, size34_ = 34, size38_ = 38,
        size44_ = 44, size50_ = 50, size52_ = 52, size56_ = 56, size72_ = 72, size120_ = 120,
        size160_ = 160, size240_ = 240, size280_ = 280, size320_ = 320, size380_ = 380,
        size420_ = 420, size440_ = 440, size460_ = 460, size520_ = 520, size560_ = 560,
        size700_ = 700, size820_ = 820;
    // QML animations and timers also count in milliseconds, so the values go in unconverted:
    // duration1400 lasts 1.4 s.
    int duration90_ = 90, duration110_ = 110, duration120_ = 120, duration140_ = 140,
        duration150_ = 150, duration200_ = 200, duration300_ = 300, duration350_ = 350,
        duration400_ = 400, duration600_ = 600, duration700_ = 700, duration1000_ = 1000,
        duration1400_ = 1400, duration1600_ = 1600, duration2000_ = 2000;
    // Stored as int because the enumerators convert implicitly and QML's easing.type takes the
    // same numbers. Halfway through the time, InOutQuad has covered 0.5 of the distance, OutQuad
    // 0.75 and OutCubic 0.875, so the last starts fastest and settles most gently.
    int easeInOut_ = QEasingCurve::InOutQuad, easeOut_ = QEasingCurve::OutQuad,
        easeOutCubic_ = QEasingCurve::OutCubic;
    // Black at 45% opacity: what lies beneath keeps 55% of its brightness, so a white channel of
    // 255 shows as about 140.
    QColor scrim_ = QColor::fromRgbF(0, 0, 0, 0.45f);
    qreal ringOuter_ = 290.304, ringDiameter_ = 259.2, ringInner_ = 202.176, ringLine_ = 3.888,
          ringIcon_ = 72.576, logoWidth_ = 87.5;
    // Gap and ring together reach 3 + 2 = 5 px past each edge, so a 34 px control needs 44 px, and
    // a parent that clips closer than that cuts the ring off. The sheet inset counts on both
    // sides: an 800 px wide window leaves a sheet at most 752 px.
    int focusRingGap_ = 3, focusRingWidth_ = 2, sheetInset_ = 24, homeContentMaxWidth_ = 560;
};

}  // namespace nimbra::design
